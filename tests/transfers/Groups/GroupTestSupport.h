/*
 * Stands in for what surrounds a transfer group: file objects and their factories, the path
 * chooser, the engine and the subscriber. A group asks a factory for files, posts requests to the
 * engine and sends events to the subscriber; each of these keeps a record that the test reads
 * afterwards. The engines carry nothing out, so the test itself drives the next step. Store and
 * log are real, while time moves only when a test advances the fixture's clock. Hooks and preset
 * results must be in place before the group reaches the call they affect.
 */
#pragma once

#include "bm-transfers/Downloads/CDownloadFile.h"
#include "bm-transfers/Downloads/IDownloadFileFactory.h"
#include "bm-transfers/Downloads/IDownloadPathChooser.h"
#include "bm-transfers/Engine/CFailedGroupsRestarter.h"
#include "bm-transfers/Engine/IDownloadEngineCallback.h"
#include "bm-transfers/Engine/IUploadEngineCallback.h"
#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Managers/CUploadManager.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Store/CFilesDbInfo.h"
#include "bm-transfers/Uploads/IUploadFile.h"
#include "bm-transfers/Uploads/IUploadFileFactory.h"
#include "tests/transfers/Engine/EngineTestSupport.h"
#include "tests/transfers/Store/StoreFixture.h"

#include <Poco/File.h>

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace bremmel_groups_test
{

using bm_transfers::CDownloadManager;
using bm_transfers::CTransferManagerBase;
using bm_transfers::CUploadManager;
using bm_transfers::dt_error;

// What the test learns of one upload file object; it outlives the object, which the group owns.
struct UploadFileRecord
{
    // The description as it was when the file was made, with whatever the group had filled in by
    // then, such as a size read from disk.
    CUploadManager::FileDesc desc;
    // Counts attempts, including failed ones, so 0 proves that the file's preparation was never
    // started.
    int prepares = 0;
    int preCancels = 0;
    int uninitializes = 0;
    int removals = 0;
    int resets = 0;
    // How the factory was asked: "new", "restored-new" or "restored-parts", and the part size or the
    // stored part count it was given.
    std::string how;
    std::uint32_t sizeOrParts = 0;
    std::string uploadId;
    bool restoredCompleted = false;
};

// An upload file object as the group sees it: its preparation answer is set by the test, and it
// records what the group asked of it. preCancel takes the file's own mutex, as a real file does.
class FakeUploadFile : public bm_transfers::IUploadFile
{
public:
    // The record is shared with the factory, which keeps it after the group has destroyed this
    // object.
    FakeUploadFile(const CUploadManager::FileDesc& d, std::shared_ptr<UploadFileRecord> r) : desc(d), rec(std::move(r))
    {
        rec->desc = d;
    }

    void getUid(std::string& uid) override { uid = desc.uid; }
    void getBucketUid(std::string&) override {}
    int getGroupId() override { return 0; }
    void getChannelsToTransfer(std::list<Poco::SharedPtr<bm_transfers::ITransferChannel>>&) override {}
    // Because of the lock, a group that calls this while the same mutex is held elsewhere has to
    // wait, as it would with a real file.
    void preCancel() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++rec->preCancels;
    }
    void onAfterCreated(bool) override {}
    dt_error initialize(bool) override { return 0; }
    void uninitialize() override { ++rec->uninitializes; }
    void initFromDb(std::string& id, bool, bool completed) override
    {
        rec->uploadId = id;
        rec->restoredCompleted = completed;
    }
    // The attempt is counted first, then the hook runs, and only then is the result read, so a
    // hook can still change the answer. A failure leaves prepareRequired set, and the file goes on
    // asking to be prepared.
    dt_error prepareForUpload() override
    {
        ++rec->prepares;
        if (onPrepare)
            onPrepare();
        if (prepareResult == 0)
            prepareRequired = false;
        return prepareResult;
    }
    bool isPrepareForUploadRequired() override { return prepareRequired; }
    std::uint64_t getFileSize() override { return desc.fileSize; }
    void getOriginalFileDesc(CUploadManager::FileDesc& out) override { out = desc; }
    void onProgress(const long long&) override {}
    void getChannelVector(std::list<Poco::SharedPtr<bm_transfers::ITransferChannel>>&) override {}
    bm_transfers::CUploadGroup* getParentGroup() override { return nullptr; }
    // Deletes the real row, because tests read the store to see whether the group removed its
    // files. If there is no file table, only the call is counted.
    dt_error removeFromDb() override
    {
        ++rec->removals;
        Poco::SharedPtr<bm_transfers::CFilesDbInfo> table = bm_transfers::CDatabase::getInstance()->getFilesInfo();
        if (table)
            table->remove(desc.uid);
        return 0;
    }
    void resetErrorState() override { ++rec->resets; }
    // Gives back what the test put into restoredState, not the progress that was reported to the
    // group.
    void getFileState(CTransferManagerBase::FileState& state) override { state = restoredState; }
    dt_error refreshUploadDetails(std::string&, std::vector<std::pair<std::string, std::string>>&,
                                  std::vector<unsigned char>&) override
    {
        return 0;
    }

    CUploadManager::FileDesc desc;
    std::shared_ptr<UploadFileRecord> rec;
    dt_error prepareResult = 0;
    bool prepareRequired = true;
    std::function<void()> onPrepare;
    CTransferManagerBase::FileState restoredState;
    // Public, so that a test can hold it and make preCancel wait.
    std::mutex mutex;
};

// Makes FakeUploadFiles and keeps the record of each; refuses the uids it is told to refuse.
class FakeUploadFileFactory : public bm_transfers::IUploadFileFactory
{
public:
    // Used for a file without stored parts. The part size is narrowed to 32 bits for the record,
    // which is enough for the sizes used in tests.
    bm_transfers::IUploadFile* create(CUploadManager::FileDesc& desc, bm_transfers::CUploadGroup*,
                                      std::uint64_t partSize,
                                      std::shared_ptr<bm_transfers::CTrasfersAsyncTasksExecutor>&,
                                      bool restored) override
    {
        return make(desc, restored ? "restored-new" : "new", static_cast<std::uint32_t>(partSize));
    }
    // Used for a file restored with stored parts; the number recorded here is a part count, not a
    // size.
    bm_transfers::IUploadFile* create(CUploadManager::FileDesc& desc, bm_transfers::CUploadGroup*,
                                      std::uint32_t storedPartCount,
                                      std::shared_ptr<bm_transfers::CTrasfersAsyncTasksExecutor>&) override
    {
        return make(desc, "restored-parts", storedPartCount);
    }

    // The record of the last file made for the uid, or null.
    UploadFileRecord* last(const std::string& uid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        UploadFileRecord* found = nullptr;
        // Runs through all records without stopping at the first match, so the newest wins: after
        // a file has been made anew on resume, the second of its two records is returned. The
        // pointer stays valid as long as the record is in the list.
        for (auto& rec : created)
        {
            if (rec->desc.uid == uid)
                found = rec.get();
        }
        return found;
    }
    int count(const std::string& uid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(
            std::count_if(created.begin(), created.end(),
                          [&uid](const std::shared_ptr<UploadFileRecord>& r) { return r->desc.uid == uid; }));
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return created.size();
    }

    // Grows in the order of creation, and nothing in the factory removes entries. The methods lock
    // around it, so direct access belongs to moments when no other thread is making files.
    std::vector<std::shared_ptr<UploadFileRecord>> created;
    std::set<std::string> refuse;
    // Applied to every new file before it is handed out.
    std::function<void(FakeUploadFile&)> setUp;

private:
    bm_transfers::IUploadFile* make(CUploadManager::FileDesc& desc, const std::string& how, std::uint32_t n)
    {
        // A refused uid leaves no record, so count and size do not include it.
        if (refuse.count(desc.uid))
            return nullptr;
        auto rec = std::make_shared<UploadFileRecord>();
        rec->how = how;
        rec->sizeOrParts = n;
        auto* file = new FakeUploadFile(desc, rec);
        // The hook runs before the mutex is taken and before the record is listed. It may
        // therefore call the factory's own methods without a deadlock, but will not find the new
        // file there.
        if (setUp)
            setUp(*file);
        std::lock_guard<std::mutex> lock(m_mutex);
        created.push_back(rec);
        // A plain pointer: the caller becomes the owner of the object.
        return file;
    }
    std::mutex m_mutex;
};

// A download file object as the group sees it.
class FakeDownloadFile : public bm_transfers::CDownloadFile
{
public:
    void getUid(std::string& uid) override { uid = details.id; }
    void getBucketUid(std::string&) override {}
    int getGroupId() override { return 0; }
    void getChannelsToTransfer(std::list<Poco::SharedPtr<bm_transfers::ITransferChannel>>&) override {}
    // The hook runs with the mutex held and before the count goes up, so it must not call
    // preCancel on the same file.
    void preCancel() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (onPreCancel)
            onPreCancel();
        ++preCancels;
    }
    dt_error refreshDownloadUrl(std::string&, bool) override { return 0; }
    // The details are kept even when the preset result is an error, so the factory can still find
    // the file by its id.
    dt_error initialize(std::string&, std::string&, std::string& f, CDownloadManager::FileDownloadDetails& d,
                        bm_transfers::CDownloadGroup*, std::uint64_t) override
    {
        details = d;
        folder = f;
        return initializeResult;
    }
    void initFromDb(std::string&, std::string&, std::string& f, std::string& tmp, bm_transfers::CDownloadGroup*,
                    CDownloadManager::FileDownloadDetails& d, std::uint64_t) override
    {
        details = d;
        folder = f;
        tmpName = tmp;
    }
    bool isPrepareForUploadRequired() override { return prepareRequired; }
    dt_error prepareForTransfer() override
    {
        ++prepares;
        if (prepareResult == 0)
            prepareRequired = false;
        return prepareResult;
    }
    // Built from the folder and the id, as in "/d/.x.part" for folder "/d" and id "x". The name
    // passed to initFromDb is only recorded and plays no part here.
    std::string getTmpFilePath() override { return folder + "/." + details.id + ".part"; }
    bm_transfers::CDownloadGroup* getParentGroup() override { return nullptr; }
    void getChannelVector(std::list<Poco::SharedPtr<bm_transfers::ITransferChannel>>&) override {}
    void getOriginalFileDesc(CDownloadManager::FileDownloadDetails& d) override { d = details; }
    void getFileState(CTransferManagerBase::FileState& state) override { state = restoredState; }
    void resetErrorState() override { ++resets; }
    void uninitialize() override { ++uninitializes; }
    void removeFromDb() override
    {
        std::set<std::string> ids{details.id};
        // The qualified name is needed: this override hides the base class's overload that takes a
        // set of ids and does the actual removal.
        CDownloadFile::removeFromDb(ids);
    }

    CDownloadManager::FileDownloadDetails details;
    std::string folder;
    std::string tmpName;
    dt_error initializeResult = 0;
    dt_error prepareResult = 0;
    bool prepareRequired = true;
    CTransferManagerBase::FileState restoredState;
    std::function<void()> onPreCancel;
    int prepares = 0;
    int preCancels = 0;
    int resets = 0;
    int uninitializes = 0;
    std::mutex mutex;
};

// Keeps a shared reference to each file, so a test can look at the object itself even after the
// group has dropped it. There is no lock here, unlike in the upload factory.
class FakeDownloadFileFactory : public bm_transfers::IDownloadFileFactory
{
public:
    Poco::SharedPtr<bm_transfers::CDownloadFile> create(std::shared_ptr<bm_transfers::CTrasfersAsyncTasksExecutor>&,
                                                        std::uint64_t) override
    {
        Poco::SharedPtr<FakeDownloadFile> file(new FakeDownloadFile);
        // The file has no id yet, as the group passes the details in afterwards. The hook
        // therefore cannot choose by id and applies to each file made until it is replaced.
        if (next)
            next(*file);
        created.push_back(file);
        return file;
    }
    // The last file whose initialize or restore was given this id.
    FakeDownloadFile* last(const std::string& id)
    {
        // As with uploads, the newest file with the id wins. A file that has not been initialized
        // yet has no id to be found by.
        FakeDownloadFile* found = nullptr;
        for (auto& file : created)
        {
            if (file->details.id == id)
                found = file.get();
        }
        return found;
    }

    std::vector<Poco::SharedPtr<FakeDownloadFile>> created;
    std::function<void(FakeDownloadFile&)> next;
};

// Gives each bucket a folder below a root, creating it; a bucket listed in `taken` finds its folder
// held by another bucket and gets the next name, as the real chooser does.
class FakePathChooser : public bm_transfers::IDownloadPathChooser
{
public:
    std::string getValidDownloadPathForBucketId(const std::string& bucketId, std::string& downloadPath,
                                                std::string& summary, std::string&) override
    {
        std::string folder = downloadPath + "/" + summary;
        // The set holds full folder paths, not bucket ids. If "/d/Trip" is in it, the answer is
        // "/d/Trip (1)"; that second name is not checked in turn.
        if (taken.count(folder))
            folder += " (1)";
        // Creates missing parent folders too and accepts a folder that already exists, so asking
        // twice is harmless.
        Poco::File(folder).createDirectories();
        asked.push_back(bucketId);
        return folder;
    }
    std::set<std::string> taken;
    std::vector<std::string> asked;
};

// One request a group posted to its engine.
struct Request
{
    std::string what;
    // Empty for requests that concern a whole group; otherwise the uids in the order in which the
    // group listed the files.
    std::vector<std::string> files;
    // Carries information only for "resume"; other requests leave it false.
    bool automatic = false;
};

// Records every request; hasFile answers from a set the test fills. Safe from any thread.
template <class Base, class File> class RecordingEngineBase : public Base
{
public:
    // Only notes the request. The group is not resumed until the test calls it.
    void requestGroupResume(bm_transfers::ITransferGroup*, bool automatic) override { record("resume", {}, automatic); }
    bool hasFile(bm_transfers::ITransferFile* file) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return held.count(file) != 0;
    }

    // Returns a copy made under the lock, so a test can go through it while other threads go on
    // posting.
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<std::string> kinds()
    {
        std::vector<std::string> out;
        // Goes through requests() rather than taking the mutex itself; locking it here as well
        // would deadlock, because the mutex is not recursive.
        for (auto& r : requests())
            out.push_back(r.what);
        return out;
    }
    int countOf(const std::string& what)
    {
        int n = 0;
        for (auto& r : requests())
            n += r.what == what ? 1 : 0;
        return n;
    }
    // Forgets the requests but leaves the held files as they are.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.clear();
    }
    // Makes hasFile answer true for the file until release is called. Without it the fake engine
    // claims to hold nothing, even a file that was just popped.
    void hold(bm_transfers::ITransferFile* file)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held.insert(file);
    }
    void release(bm_transfers::ITransferFile* file)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held.erase(file);
    }

protected:
    // Turns the files into uids at the time of the request, so the record does not depend on how
    // long the file objects live.
    static std::vector<std::string> idsOf(std::list<Poco::SharedPtr<File>>& files)
    {
        std::vector<std::string> out;
        for (auto& f : files)
        {
            std::string id;
            f->getUid(id);
            out.push_back(id);
        }
        return out;
    }
    void record(const std::string& what, std::vector<std::string> files, bool automatic = false)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back({what, std::move(files), automatic});
    }

private:
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    // The addresses are only compared and never followed, and they do not keep the files alive.
    std::set<bm_transfers::ITransferFile*> held;
};

class FakeUploadEngine : public RecordingEngineBase<bm_transfers::IUploadEngineCallback, bm_transfers::IUploadFile>
{
public:
    void requestUploadCancel(std::list<Poco::SharedPtr<bm_transfers::IUploadFile>>& f) override
    {
        record("cancel", idsOf(f));
    }
    void requestUploadPause(std::list<Poco::SharedPtr<bm_transfers::IUploadFile>>& f) override
    {
        record("pause", idsOf(f));
    }
    void requestUploadResume(std::list<Poco::SharedPtr<bm_transfers::IUploadFile>>& f) override
    {
        record("resumeFiles", idsOf(f));
    }
    void requestFileDequeue(int, CUploadManager::FileDesc& d) override { record("dequeue", {d.uid}); }
    void requestFileAddPaused(Poco::SharedPtr<bm_transfers::IUploadFile>& f) override
    {
        // Wraps the single file in a list so that idsOf can serve this request as well.
        std::list<Poco::SharedPtr<bm_transfers::IUploadFile>> one{f};
        record("addPaused", idsOf(one));
    }
    void requestGroupRemove(bm_transfers::CUploadGroup*) override { record("removeGroup", {}); }
    void requestGroupMark(bm_transfers::CUploadGroup*) override { record("mark", {}); }
    void requestFilesInitialize(bm_transfers::CUploadGroup*, std::vector<CUploadManager::FileDesc>&) override
    {
        record("init", {});
    }
    void filesAddedToGroup(bm_transfers::CUploadGroup*) override { record("filesAdded", {}); }
};

class FakeDownloadEngine
    : public RecordingEngineBase<bm_transfers::IDownloadEngineCallback, bm_transfers::CDownloadFile>
{
public:
    void requestDownloadCancel(std::list<Poco::SharedPtr<bm_transfers::CDownloadFile>>& f) override
    {
        record("cancel", idsOf(f));
    }
    void requestDownloadPause(std::list<Poco::SharedPtr<bm_transfers::CDownloadFile>>& f) override
    {
        record("pause", idsOf(f));
    }
    void requestDownloadResume(std::list<Poco::SharedPtr<bm_transfers::CDownloadFile>>& f) override
    {
        record("resumeFiles", idsOf(f));
    }
    void requestFileAddPaused(Poco::SharedPtr<bm_transfers::CDownloadFile>& f) override
    {
        std::list<Poco::SharedPtr<bm_transfers::CDownloadFile>> one{f};
        record("addPaused", idsOf(one));
    }
    void requestGroupRemove(bm_transfers::CDownloadGroup*) override { record("removeGroup", {}); }
    void requestFilesInit(bm_transfers::CDownloadGroup*, std::vector<CDownloadManager::FileDownloadDetails>&) override
    {
        record("init", {});
    }
};

// The events a subscriber received, as "STATUS" for groups and "id:STATUS" for files.
template <class Callback, class GroupState> class RecordingSubscriber : public Callback
{
public:
    // Adds an entry for each call without merging equal ones, so an event sent twice shows up
    // twice in the list.
    void onGroupStateChanged(GroupState& state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        groupEvents.push_back(CTransferManagerBase::groupStatusText(state.status));
        lastGroup = state;
    }
    void onFileStateChanged(CTransferManagerBase::FileState& state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fileEvents.push_back(state.fileId + ":" + CTransferManagerBase::fileStatusText(state.status));
        lastFile = state;
    }
    std::vector<std::string> groups()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return groupEvents;
    }
    std::vector<std::string> files()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return fileEvents;
    }
    // Empties the two event lists only; lastGroup and lastFile keep the values of the latest
    // event.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        groupEvents.clear();
        fileEvents.clear();
    }

    std::vector<std::string> groupEvents;
    std::vector<std::string> fileEvents;
    // The last states are copies of what the callback received. They are read without the lock, so
    // a test should look at them only when no callback can be running.
    GroupState lastGroup;
    CTransferManagerBase::FileState lastFile;

private:
    std::mutex m_mutex;
};

using UploadSubscriber = RecordingSubscriber<CUploadManager::ICallback, CUploadManager::GroupState>;
using DownloadSubscriber = RecordingSubscriber<CDownloadManager::ICallback, CDownloadManager::GroupState>;

// A real store in a private folder, the library log, test clocks and a restarter of the test's own
// on those clocks.
class GroupFixture : public bremmel_store_test::StoreFixture
{
protected:
    void SetUp() override
    {
        // The store has to be open first. If the database is missing, the assertion stops the
        // set-up and the test body does not run.
        StoreFixture::SetUp();
        ASSERT_NE(bm_transfers::CDatabase::getInstance(), nullptr);
        // The restarter works on the fixture's clock, which is declared before it and so is
        // destroyed after it.
        restarter = std::make_unique<bm_transfers::CFailedGroupsRestarter>(clock, 300);
    }
    void TearDown() override
    {
        // The restarter goes before the store is closed, in the reverse order of SetUp.
        restarter.reset();
        StoreFixture::TearDown();
    }

    // Searches the whole log text, so a line written by an earlier step of the test counts as
    // well.
    bool logged(const std::string& text) const { return logText().find(text) != std::string::npos; }

    // Lets the restarter's interval pass and has it resume what is due.
    void runRestarter()
    {
        // One second more than the 300 given to the restarter, so the interval has certainly
        // passed.
        clock.advanceSeconds(301);
        restarter->checkNow();
    }

    // Groups and restarter share this clock, so advancing it for one also moves time for the
    // other.
    bremmel_engine_test::FakeEngineClock clock;
    std::unique_ptr<bm_transfers::CFailedGroupsRestarter> restarter;
};

// The URL is a placeholder path, so a description should carry its size and time. Passing 0 for
// both is how a test makes the group look at the disk, and it then has to supply a real URL.
inline CUploadManager::FileDesc uploadDesc(const std::string& uid, std::uint64_t size, std::uint64_t modified = 1)
{
    CUploadManager::FileDesc d;
    d.uid = uid;
    d.fileURL = "file:///nowhere/" + uid;
    d.fileSize = size;
    d.lastModified = modified;
    return d;
}

// Digest and time are the same for each file, so they cannot be used to tell files apart; id, path
// and URL can.
inline CDownloadManager::FileDownloadDetails downloadDesc(const std::string& id, const std::string& path,
                                                          std::uint64_t size)
{
    CDownloadManager::FileDownloadDetails d;
    d.id = id;
    d.path = path;
    d.size = size;
    d.modified = 1;
    d.md5Digest = "d41d8cd98f00b204e9800998ecf8427e";
    d.url = "https://files.invalid/" + id;
    return d;
}

inline CTransferManagerBase::FileState fileState(CTransferManagerBase::FileStatus status, std::uint64_t done,
                                                 std::uint64_t total)
{
    CTransferManagerBase::FileState fs;
    fs.status = status;
    fs.bytesTransferred = done;
    fs.bytesTotal = total;
    // Multiplies before dividing: 3 of 10 bytes gives 300 / 10, or 30 %. A total of 0 counts as
    // finished and avoids dividing by zero. The product is a 64-bit integer, so the byte count
    // must stay below about 1.8e17.
    fs.percentTransferred = total ? static_cast<float>(done * 100) / static_cast<float>(total) : 100.0f;
    // The file's id is left unset here; the caller passes it to the group separately.
    return fs;
}

} // namespace bremmel_groups_test
