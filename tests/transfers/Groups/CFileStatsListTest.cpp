/*
 * Tests the list in which a group keeps its files, once with upload and once with download
 * descriptions. An element starts queued, is handed over by SetTransfering or
 * GetFirstPendingAndSetTransferring, and leaves through Remove or RemoveAllPending. Its status,
 * its pending and valid flags and its file pointer are separate, and the tests pin down which of
 * them each query looks at. Adding and removing also reset the cached byte total, so the tests put
 * a nonzero value there first.
 */
#include "bm-transfers/Groups/CFileStatsList.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

using bm_transfers::CFileStatsList;
using bm_transfers::CTransferManagerBase;
using bm_transfers::FILE_STATUS_QUEUED;

namespace
{

// Stand-ins for a group's file objects; only their identity matters to the list.
struct FakeFile
{
    explicit FakeFile(int n) : number(n) {}
    int number;
};

using UploadList = CFileStatsList<FakeFile, bm_transfers::CUploadManager::FileDesc>;
using DownloadList = CFileStatsList<FakeFile, bm_transfers::CDownloadManager::FileDownloadDetails>;
using FilePtr = Poco::SharedPtr<FakeFile>;

// Only the id and the URL are filled in. The URL has no part in the look-ups and serves to tell
// apart two elements with the same id.
bm_transfers::CUploadManager::FileDesc upload(const std::string& uid, const std::string& url = "file:///f")
{
    bm_transfers::CUploadManager::FileDesc desc;
    desc.uid = uid;
    desc.fileURL = url;
    return desc;
}

// The list's elements as "id:status:pending:valid", front to back.
std::vector<std::string> shape(UploadList& list)
{
    std::vector<std::string> out;
    for (auto& element : list.files)
    {
        // The status is printed as its number: 0 is transferring, 1 completed, 2 errored and 4
        // queued. Renumbering the enumeration would break the expected strings below.
        out.push_back(element.first + ":" + std::to_string(element.second.status) + ":" +
                      (element.second.pending ? "p" : "-") + ":" + (element.second.valid ? "v" : "-"));
    }
    return out;
}

} // namespace

TEST(FileStatsListTest, NewElementIsQueuedValidAndKeyedByTheFilesId)
{
    UploadList uploads;
    // The 77 makes the reset visible: adding a 500-byte file sets the cached total to 0 and not to
    // 577.
    uploads.cachedBytesTotal = 77;
    uploads.AddPending(upload("u1", "file:///a"), 500);
    EXPECT_EQ(uploads.cachedBytesTotal, 0u);
    auto it = uploads.FindByFileId("u1");
    ASSERT_NE(it, uploads.end());
    EXPECT_TRUE(it->second.file.isNull());
    EXPECT_EQ(it->second.bytesTotal, 500u);
    EXPECT_EQ(it->second.bytesTransferred, 0u);
    EXPECT_EQ(it->second.status, FILE_STATUS_QUEUED);
    EXPECT_EQ(it->second.desc.fileURL, "file:///a");
    EXPECT_TRUE(it->second.pending);
    EXPECT_TRUE(it->second.valid);
    EXPECT_FALSE(it->second.reinitOnRemoval);

    DownloadList downloads;
    bm_transfers::CDownloadManager::FileDownloadDetails details;
    details.id = "d1";
    details.path = "sub/x.bin";
    downloads.AddPending(details, 10);
    // Downloads are keyed by their id as uploads are by uid; the path is not a key.
    EXPECT_NE(downloads.FindByFileId("d1"), downloads.end());
    EXPECT_EQ(downloads.FindByFileId("sub/x.bin"), downloads.end());
}

TEST(FileStatsListTest, DuplicateIdsKeepTwoElementsAndEveryCallAnswersTheFirst)
{
    UploadList list;
    list.AddPending(upload("dup", "file:///first"), 1);
    list.AddPending(upload("dup", "file:///second"), 2);
    FilePtr first(new FakeFile(1));
    FilePtr second(new FakeFile(2));
    // The file pointers are set by hand because a look-up by id would reach the first duplicate
    // both times. Looking up by pointer is what finds the second one.
    list.files.front().second.file = first;
    list.files.back().second.file = second;

    EXPECT_EQ(list.files.size(), 2u);
    EXPECT_EQ(list.FindByFileId("dup")->second.desc.fileURL, "file:///first");
    EXPECT_EQ(list.GetFileWithId("dup").get(), first.get());
    EXPECT_EQ(list.FindByFilePtr(second.get())->second.desc.fileURL, "file:///second");

    // Only the first match goes, which makes the second element the one that answers from now on.
    // Clearing both takes two calls.
    list.Remove("dup");
    ASSERT_EQ(list.files.size(), 1u);
    EXPECT_EQ(list.FindByFileId("dup")->second.desc.fileURL, "file:///second");
    EXPECT_TRUE(list.GetFileWithId("nope").isNull());
}

TEST(FileStatsListTest, RemovingAnUnknownIdChangesNothingButTheCachedTotal)
{
    UploadList list;
    list.AddPending(upload("a"), 1);
    list.cachedBytesTotal = 1;
    // The cached total is reset even though nothing matched, so a caller can't read a changed
    // total as proof that a file was removed.
    list.Remove("b");
    EXPECT_EQ(shape(list), (std::vector<std::string>{"a:4:p:v"}));
    EXPECT_EQ(list.cachedBytesTotal, 0u);
}

TEST(FileStatsListTest, AnInvalidQueuedElementIsStillPendingButNeverActive)
{
    UploadList list;
    list.AddPending(upload("gone"), 1);
    list.AddPending(upload("live"), 1);
    FilePtr goneFile(new FakeFile(1));
    FilePtr liveFile(new FakeFile(2));
    list.files.front().second.file = goneFile;
    // The element is now invalid but still queued, while "live" is valid and handed over, so each
    // query below has one element to choose and one to pass over.
    list.files.front().second.valid = false;
    list.SetTransfering("live", liveFile);

    // Pending look-ups do not check the valid flag. Code that takes the first pending file can
    // therefore receive an invalid one.
    EXPECT_EQ(list.FindPending()->first, "gone");
    EXPECT_EQ(list.FindInvalid()->first, "gone");
    bm_transfers::CUploadManager::FileDesc desc;
    FilePtr file;
    list.GetFirstPending(desc, file);
    EXPECT_EQ(desc.uid, "gone");
    EXPECT_EQ(file.get(), goneFile.get());

    std::list<FilePtr> active, all;
    list.GetListOfActiveFilePtrs(active);
    list.GetAllFilePtrs(all);
    EXPECT_EQ(active, (std::list<FilePtr>{liveFile}));
    EXPECT_EQ(all, (std::list<FilePtr>{goneFile, liveFile}));
}

TEST(FileStatsListTest, FirstPendingWithoutAQueuedElementLeavesTheOutputsAlone)
{
    UploadList list;
    FilePtr handed(new FakeFile(1));
    list.AddPending(upload("a"), 1);
    list.SetTransfering("a", handed);

    // The outputs begin with recognisable values, so a call that cleared them would fail just like
    // one that filled them. Callers have to reset their variables themselves to notice that
    // nothing was pending.
    auto desc = upload("stale");
    FilePtr file(new FakeFile(9));
    list.GetFirstPending(desc, file);
    EXPECT_EQ(desc.uid, "stale");
    EXPECT_EQ(file->number, 9);
    list.GetFirstPendingAndSetTransferring(desc, file);
    EXPECT_EQ(desc.uid, "stale");
    EXPECT_EQ(file->number, 9);
    // An unknown id is not handed over either.
    list.SetTransfering("nope", file);
    // Element "a" still holds file 1; had the unknown id fallen through to some element, it would
    // now hold file 9.
    EXPECT_EQ(list.GetFileWithId("a").get(), handed.get());
}

TEST(FileStatsListTest, FirstPendingAndSetTransferringHandsTheQueuedFilesOverInOrder)
{
    DownloadList list;
    for (const char* id : {"x", "y"})
    {
        bm_transfers::CDownloadManager::FileDownloadDetails details;
        details.id = id;
        list.AddPending(details, 1);
    }
    FilePtr y(new FakeFile(2));
    // Only "y" gets a file object. "x" is handed over first with a null pointer, so a null file
    // does not by itself mean that the queue was empty.
    list.FindByFileId("y")->second.file = y;

    bm_transfers::CDownloadManager::FileDownloadDetails out;
    FilePtr file;
    list.GetFirstPendingAndSetTransferring(out, file);
    EXPECT_EQ(out.id, "x");
    EXPECT_TRUE(file.isNull());
    list.GetFirstPendingAndSetTransferring(out, file);
    EXPECT_EQ(out.id, "y");
    EXPECT_EQ(file.get(), y.get());
    EXPECT_EQ(list.FindPending(), list.end());
    EXPECT_EQ(list.FindByFileId("y")->second.status, CTransferManagerBase::FILE_STATUS_TRANSFERRING);
    // Hand-over changes both the status and the pending flag; if either stayed behind, the same
    // file could be offered again.
    EXPECT_FALSE(list.FindByFileId("y")->second.pending);
}

TEST(FileStatsListTest, RemoveAllPendingErasesEveryQueuedElementAndNothingElse)
{
    struct Case
    {
        const char* name;
        // One letter per element: q queued, t transferring, c completed, e errored.
        std::string elements;
        std::vector<std::string> left;
    };
    // The rows place queued elements at the front, in the middle, side by side and at the end,
    // where erasing during a walk tends to skip one or run past the end. For "qtqeq", positions 0,
    // 2 and 4 go and ids 1 and 3 stay.
    const Case cases[] = {
        {"only the last is queued", "tcq", {"0:0:-:v", "1:1:-:v"}},
        {"spread", "qtqeq", {"1:0:-:v", "3:2:-:v"}},
        {"all queued", "qqq", {}},
        {"none queued", "te", {"0:0:-:v", "1:2:-:v"}},
        {"empty", "", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UploadList list;
        for (std::size_t i = 0; i < c.elements.size(); ++i)
        {
            const std::string id = std::to_string(i);
            list.AddPending(upload(id), 1);
            if (c.elements[i] == 'q')
                continue;
            // Handing over clears the pending flag first; the completed and errored statuses are
            // then written over the transferring one, which leaves those elements not pending.
            list.SetTransfering(id, FilePtr(new FakeFile(static_cast<int>(i))));
            if (c.elements[i] == 'c')
                list.FindByFileId(id)->second.status = CTransferManagerBase::FILE_STATUS_COMPLETED;
            if (c.elements[i] == 'e')
                list.FindByFileId(id)->second.status = CTransferManagerBase::FILE_STATUS_ERRORED;
        }
        list.cachedBytesTotal = 5;
        list.RemoveAllPending();
        EXPECT_EQ(shape(list), c.left);
        EXPECT_EQ(list.cachedBytesTotal, 0u);
    }
}

TEST(FileStatsListTest, StatusQueriesAndActiveListsFollowStatusAndFlags)
{
    UploadList list;
    const struct
    {
        const char* id;
        CTransferManagerBase::FileStatus status;
        bool valid;
    } elements[] = {
        {"run", CTransferManagerBase::FILE_STATUS_TRANSFERRING, true},
        {"err", CTransferManagerBase::FILE_STATUS_ERRORED, true},
        {"errGone", CTransferManagerBase::FILE_STATUS_ERRORED, false},
        {"paused", CTransferManagerBase::FILE_STATUS_PAUSED, true},
        {"runGone", CTransferManagerBase::FILE_STATUS_TRANSFERRING, false},
    };
    for (const auto& e : elements)
    {
        list.AddPending(upload(e.id), 1);
        // The files share the number 0, which is harmless because they are compared by address.
        list.SetTransfering(e.id, FilePtr(new FakeFile(0)));
        auto it = list.FindByFileId(e.id);
        it->second.status = e.status;
        it->second.valid = e.valid;
    }
    // Handed over and transferring, but without a file object.
    list.AddPending(upload("noFile"), 1);
    // This element passes the status and flag checks, so only the check for a null file can keep
    // it out of the two lists below.
    list.SetTransfering("noFile", FilePtr());

    std::vector<bm_transfers::CUploadManager::FileDesc> errored;
    // The query by status ignores the valid flag, so "errGone" is included.
    list.GetAllFileDescsWithStatus(errored, CTransferManagerBase::FILE_STATUS_ERRORED);
    ASSERT_EQ(errored.size(), 2u);
    EXPECT_EQ(errored[0].uid, "err");
    EXPECT_EQ(errored[1].uid, "errGone");

    std::list<FilePtr> active, transferring;
    // Active means handed over, valid and with a file, whatever the status: "err" and "paused"
    // count. The second list also demands the transferring status, which leaves just "run".
    list.GetListOfActiveFilePtrs(active);
    list.GetListOfActiveTransferingFilePtrs(transferring);
    std::vector<std::string> activeIds, transferringIds;
    for (auto& f : active)
        activeIds.push_back(list.FindByFilePtr(f.get())->first);
    for (auto& f : transferring)
        transferringIds.push_back(list.FindByFilePtr(f.get())->first);
    EXPECT_EQ(activeIds, (std::vector<std::string>{"run", "err", "paused"}));
    EXPECT_EQ(transferringIds, (std::vector<std::string>{"run"}));
}
