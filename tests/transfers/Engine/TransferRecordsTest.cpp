/*
 * Pins the plain records that the upload and download managers exchange: their default values, the
 * texts for their status numbers, and what copying and moving does to them. The records are built
 * on the stack and their fields compared directly, so no engine or thread takes part and the tests
 * can run in any order. The last test turns to ETags, whose form tells an object stored in one
 * piece from one stored in parts.
 */
#include "bm-transfers/Engine/CFileEtagAnalyzer.h"
#include "bm-transfers/Engine/TransferDefs.h"
#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Managers/CTransferManagerBase.h"
#include "bm-transfers/Managers/CUploadManager.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace bm_transfers;

TEST(TransferRecordsTest, DefaultsOfEveryRecord)
{
    // The shared settings are read through a base reference, so the test also stops compiling if
    // the upload configuration no longer converts to the common one.
    const CUploadManager::Configuration up;
    const CTransferManagerBase::Configuration& base = up;
    EXPECT_EQ(base.maxConcurrentTransfers, 2u);
    // 52428800 is 50 * 1024 * 1024.
    EXPECT_EQ(base.minMultipartSize, 52428800u);
    EXPECT_EQ(base.maxTransferRetries, 3u);
    EXPECT_FALSE(base.verifyUploads);
    EXPECT_TRUE(base.preventSleep);
    EXPECT_EQ(base.throttleBytesPerSecond, 0u);
    EXPECT_EQ(base.reserved, 0u);
    EXPECT_EQ(base.restEndPointUrl, transfer_defs::DEFAULT_REST_END_POINT_URL);
    // rfind with position 0 can match at the very start only, so a result of 0 means the URL
    // begins with the scheme; found further on, it would give npos.
    EXPECT_EQ(base.restEndPointUrl.rfind("https://", 0), 0u);
    EXPECT_EQ(base.timeouts.connectionTimeout, 30000u);
    EXPECT_EQ(base.timeouts.sendTimeout, 60000u);
    EXPECT_EQ(base.timeouts.receiveTimeout, 60000u);
    EXPECT_EQ(up.serverTransferProgressInterval, 300000u);

    const transfer_defs::BucketInfo bucket;
    EXPECT_TRUE(bucket.bucketId.empty() && bucket.token.empty() && bucket.bucketType.empty() &&
                bucket.properties.empty());
    EXPECT_EQ(bucket.tokenExpires, 0u);

    // Every form of the group state: numbers 0, texts empty, flags false but empty.
    const CUploadManager::GroupState upGroup;
    const CDownloadManager::GroupState downGroup;
    // The casts give both list elements one pointer type; without them the braced list has no
    // common type to deduce and the loop does not compile.
    for (const CTransferManagerBase::GroupState* g : {static_cast<const CTransferManagerBase::GroupState*>(&upGroup),
                                                      static_cast<const CTransferManagerBase::GroupState*>(&downGroup)})
    {
        EXPECT_EQ(g->status, 0u);
        EXPECT_STREQ(CTransferManagerBase::groupStatusText(g->status), "UNKNWON");
        EXPECT_EQ(g->errorType, 0u);
        EXPECT_TRUE(g->bucketType.empty() && g->bucketId.empty());
        EXPECT_EQ(g->id, 0u);
        // One sum checks five counters together. A failure shows the total, not which field lost
        // its default.
        EXPECT_EQ(g->bytesTransferred + g->bytesTotal + g->bytesTransferredPerSecond + g->estimatedEta + g->startTime,
                  0u);
        EXPECT_EQ(g->percentTransferred, 0.0f);
        EXPECT_TRUE(g->empty);
        EXPECT_FALSE(g->paused || g->cancelled);
        EXPECT_EQ(g->retryCount + g->completedFilesCount, 0u);
    }
    EXPECT_FALSE(upGroup.marked);
    EXPECT_TRUE(downGroup.downloadPath.empty());
    // The parameter map does not exist until someone makes one, so code that reads it from a fresh
    // state has to check the pointer first.
    EXPECT_EQ(downGroup.groupParameters, nullptr);

    const CTransferManagerBase::FileState file;
    EXPECT_EQ(file.groupId, 0u);
    EXPECT_TRUE(file.bucketId.empty() && file.fileId.empty());
    // A fresh file state already counts as transferring, unlike a fresh group state, whose status
    // 0 has no proper text.
    EXPECT_EQ(file.status, CTransferManagerBase::FILE_STATUS_TRANSFERRING);
    EXPECT_EQ(file.errorType, transfer_defs::FILE_ERROR_NONE);
    EXPECT_EQ(file.bytesTransferred + file.bytesTotal + file.bytesTransferredPerSecond + file.estimatedEta, 0u);
    EXPECT_EQ(file.percentTransferred, 0.0f);

    const CUploadManager::FileDesc desc;
    EXPECT_TRUE(desc.uid.empty() && desc.fileURL.empty());
    EXPECT_EQ(desc.fileSize + desc.lastModified, 0u);

    const CDownloadManager::FileDownloadDetails details;
    EXPECT_TRUE(details.id.empty() && details.path.empty() && details.md5Digest.empty() && details.url.empty());
    EXPECT_EQ(details.size + details.modified + details.expires, 0u);
}

TEST(TransferRecordsTest, StatusTexts)
{
    struct Case
    {
        std::uint32_t status;
        const char* group;
        const char* file;
    };
    // Groups and files number their states differently: 1 is TRANSFERRING for a group but
    // COMPLETED for a file, and 3 is COMPLETED for a group but PAUSED for a file. Passing a status
    // to the wrong function therefore gives a plausible but false text. The rows for 4 and 5 hold
    // the first number past the file states and the group states, and the largest 32-bit value
    // covers the far end.
    const Case cases[] = {
        {0, "UNKNWON", "TRANSFERRING"},      {1, "TRANSFERRING", "COMPLETED"}, {2, "ERRORED", "ERRORED"},
        {3, "COMPLETED", "PAUSED"},          {4, "PAUSED", "UNKNWON"},         {5, "UNKNWON", "UNKNWON"},
        {0xffffffffu, "UNKNWON", "UNKNWON"},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(CTransferManagerBase::groupStatusText(c.status), c.group) << c.status;
        EXPECT_STREQ(CTransferManagerBase::fileStatusText(c.status), c.file) << c.status;
    }
}

TEST(TransferRecordsTest, DownloadGroupStateCopySharesTheParameterMap)
{
    CDownloadManager::GroupState a;
    a.groupParameters = std::make_shared<std::map<std::string, std::string>>();
    (*a.groupParameters)["AUTO_DOWNLOAD"] = "1";
    a.downloadPath = "/tmp/x";
    const CDownloadManager::GroupState b(a);
    // Compares the pointers, not the contents: an equal map of its own would fail here. A change
    // made through one copy is thus seen through the other.
    EXPECT_EQ(b.groupParameters, a.groupParameters);
    EXPECT_EQ(b.downloadPath, "/tmp/x");
}

TEST(TransferRecordsTest, MovingFileDownloadDetailsEmptiesTheSourceTexts)
{
    CDownloadManager::FileDownloadDetails src;
    // Short texts stay in the small-string buffer, where a plain move would leave them behind.
    src.id = "f1";
    src.path = "a/b.txt";
    src.size = 7;
    src.modified = 1000;
    // 32 characters do not fit the small-string buffer of the common standard libraries, so this
    // text covers the heap case beside the short ones.
    src.md5Digest = std::string(32, 'a');
    src.url = "https://127.0.0.1/d";
    src.expires = 99;

    // Copying comes first because the move below empties the source.
    const CDownloadManager::FileDownloadDetails copy(src);
    EXPECT_EQ(copy.id, "f1");
    EXPECT_EQ(copy.url, src.url);

    CDownloadManager::FileDownloadDetails dst;
    dst = std::move(src);
    EXPECT_EQ(dst.id, "f1");
    EXPECT_EQ(dst.path, "a/b.txt");
    EXPECT_EQ(dst.md5Digest, std::string(32, 'a'));
    EXPECT_EQ(dst.url, "https://127.0.0.1/d");
    // The three numbers add up to 1106, so a number lost in the move would change the sum.
    EXPECT_EQ(dst.size + dst.modified + dst.expires, 7u + 1000u + 99u);
    EXPECT_TRUE(src.id.empty() && src.path.empty() && src.md5Digest.empty() && src.url.empty());
    EXPECT_EQ(src.size, 7u); // numbers are copied

    // Construction and assignment are separate operations, so emptying the source is checked for
    // both; here dst is the one left empty.
    CDownloadManager::FileDownloadDetails constructed(std::move(dst));
    EXPECT_EQ(constructed.id, "f1");
    EXPECT_TRUE(dst.id.empty() && dst.url.empty());
}

TEST(TransferRecordsTest, EtagTellsSingleFromMultiPart)
{
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    const struct
    {
        std::string etag;
        // The dash decides: a digest followed by "-3" means parts, with or without quotes around
        // it, and even a lone dash counts as parts. An empty ETag counts as a single part.
        bool single;
    } cases[] = {{"", true}, {md5, true}, {md5 + "-3", false}, {"\"" + md5 + "-12\"", false}, {"-", false}};
    for (const auto& c : cases)
        EXPECT_EQ(CFileEtagAnalyzer(c.etag).isSinglePart(), c.single) << c.etag;
}
