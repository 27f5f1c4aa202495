/*
 * Downloads one remote file into a temporary ".dl" file, one byte range per channel, and renames
 * it when the ranges are complete. initialize and initFromDb record the details and post a task;
 * exec works out the paths, asks the service for a URL or manifest where needed and creates
 * missing channels. prepareForTransfer waits for that work and creates the temporary file. Channel
 * events then enter through the gate, and the last completed channel leads to finishDownload.
 * m_fileMutex guards the file's state and is released before the group is called; uninitialize
 * closes the gate and detaches the channels.
 */
#include "bm-transfers/Downloads/CDownloadFile.h"

#include "Porting/IFileAttributesModifier.h"
#include "bm-transfers/Buffers/ITransferBufferManager.h"
#include "bm-transfers/Channels/CDownloadChannel.h"
#include "bm-transfers/Channels/CFileChannelsInfo.h"
#include "bm-transfers/Downloads/CRemoteFileContentExtractor.h"
#include "bm-transfers/Downloads/ManifestFileParser.h"
#include "bm-transfers/Engine/CBufferManagerFactory.h"
#include "bm-transfers/Engine/CFileEtagAnalyzer.h"
#include "bm-transfers/Files/OsSafeFilenames.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Groups/CDownloadGroup.h"
#include "bm-transfers/Http/CurlHelper.h"
#include "bm-transfers/Rest/CFileChecksum.h"
#include "bm-transfers/Rest/CRestApiDownloadDetails.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"
#include "bm-transfers/Store/CDownloadChannelsDbInfo.h"
#include "bm-transfers/Store/CDownloadFilesDbInfo.h"

#include <Poco/AbstractDelegate.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#define DL_CHECK_FAILED(function, code)                                                                                \
    BM_LOG_ERROR("Error check failed in file: " << __FILE__ << ", function: " << function << ", line: " << __LINE__    \
                                                << ". Error code: " << (code))

namespace bm_transfers
{

// The way in for the channel events of one download file; mutex is a leaf lock, never held while an
// event is handled.
struct CDownloadFileEventGate
{
    std::mutex mutex;
    std::condition_variable idle;
    // Null once uninitialize has closed the gate; notify then returns without calling a handler.
    CDownloadFile* file = nullptr;
    // Handlers that are inside the file right now. The destructor waits on idle until this is 0.
    int inFlight = 0;
};

namespace
{

// A channel event handler of a download file. Unlike Poco's own delegate it holds no lock while the
// file handles the event, so removing it never waits for a handler that is itself waiting (for the group's
// lock, say, held by the thread that removes it). The gate says whether the file still takes events.
template <class TArgs> class CGatedDelegate : public Poco::AbstractDelegate<TArgs>
{
public:
    using Method = void (CDownloadFile::*)(const void*, TArgs&);

    CGatedDelegate(std::shared_ptr<CDownloadFileEventGate> gate, Method method)
        : m_gate(std::move(gate)), m_method(method)
    {}
    // Poco stores a clone of the delegate it is given. The copy shares the gate but starts
    // enabled, since m_enabled is not copied.
    CGatedDelegate(const CGatedDelegate& other)
        : Poco::AbstractDelegate<TArgs>(other), m_gate(other.m_gate), m_method(other.m_method)
    {}

    bool notify(const void* sender, TArgs& arguments) override
    {
        CDownloadFile* file = nullptr;
        {
            // The test of the gate and the count belong under one lock. If the gate could close
            // between them, the destructor might see 0 handlers and finish while this one is about
            // to enter the file.
            std::lock_guard<std::mutex> lock(m_gate->mutex);
            if (!m_enabled || !m_gate->file)
                return false;
            file = m_gate->file;
            ++m_gate->inFlight;
        }
        try
        {
            (file->*m_method)(sender, arguments);
        }
        catch (...)
        {
            // A handler that throws must be counted out too, or the destructor would wait for it
            // without end.
            leave();
            throw;
        }
        leave();
        return true;
    }
    // Removal passes a newly built delegate, so equality rests on the gate and the method and not
    // on the object's address. unwrap looks through a wrapper Poco may have put around the
    // delegate.
    bool equals(const Poco::AbstractDelegate<TArgs>& other) const override
    {
        const CGatedDelegate* gated = dynamic_cast<const CGatedDelegate*>(other.unwrap());
        return gated && gated->m_gate == m_gate && gated->m_method == m_method;
    }
    Poco::AbstractDelegate<TArgs>* clone() const override { return new CGatedDelegate(*this); }
    // A notification that already holds this delegate can still call notify after the removal; the
    // flag turns it away.
    void disable() override
    {
        std::lock_guard<std::mutex> lock(m_gate->mutex);
        m_enabled = false;
    }

private:
    void leave()
    {
        std::lock_guard<std::mutex> lock(m_gate->mutex);
        // The delegate holds its own share of the gate, so the mutex and the condition outlive a
        // file whose destructor is woken here.
        if (--m_gate->inFlight == 0)
            m_gate->idle.notify_all();
    }

    std::shared_ptr<CDownloadFileEventGate> m_gate;
    Method m_method;
    // Guarded by the gate's mutex.
    bool m_enabled = true;
};

using FS = CTransferManagerBase;

// Milliseconds since the Unix epoch, the unit in which m_urlExpires is compared.
std::uint64_t nowMs()
{
    return static_cast<std::uint64_t>(Poco::Timestamp().epochMicroseconds() / 1000);
}

// Whether anything (a dangling link included) is at the path.
bool entryExists(const std::string& path)
{
    struct stat info;
    // lstat looks at the link itself and not at its target. An lstat that fails for another
    // reason, such as a folder that can't be searched, also counts as nothing there.
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

// A file made this way has no executor and no files table: postTask only logs an error, and exec
// stores no refreshed URL.
CDownloadFile::CDownloadFile() : m_channels(new CFileChannelsInfo()), m_eventGate(new CDownloadFileEventGate())
{
    m_eventGate->file = this;
}

CDownloadFile::CDownloadFile(std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor, unsigned long long partSize)
    : m_channels(new CFileChannelsInfo()), m_executor(executor), m_partSize(partSize),
      m_eventGate(new CDownloadFileEventGate())
{
    m_eventGate->file = this;
    if (CDatabase* database = CDatabase::getInstance())
        m_filesTable = database->getDownloadFilesInfo();
}

CDownloadFile::~CDownloadFile()
{
    try
    {
        // This comes first because it closes the gate: from here on the count of handlers can only
        // fall, so the wait below can end.
        uninitialize();
        // No run of the task may outlive the file: a pending one is dropped, a running one waited for.
        if (m_executor)
            m_executor->dequeue(this);
        // Nor may a channel event that entered before the gate closed.
        std::unique_lock<std::mutex> gate(m_eventGate->mutex);
        m_eventGate->idle.wait(gate, [this] { return m_eventGate->inFlight == 0; });
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("~CDownloadFile: Exception: " << e.what());
    }
}

void CDownloadFile::getUid(std::string& uid)
{
    uid = m_fileId;
}

void CDownloadFile::getBucketUid(std::string& bucketUid)
{
    // Without a group the caller's string stays as it was.
    if (m_group)
        bucketUid = m_bucketId;
}

int CDownloadFile::getGroupId()
{
    return m_groupId;
}

void CDownloadFile::setOwner(std::string& bucketId, std::string& bucketToken, CDownloadGroup* group)
{
    // The group is kept as a plain pointer and is not owned. A null group gives the id 0, and
    // report then has nobody to notify.
    m_group = group;
    m_bucketId = bucketId;
    m_bucketToken = bucketToken;
    m_groupId = group ? group->getId() : 0;
}

void CDownloadFile::getChannelsToTransfer(std::list<Poco::SharedPtr<ITransferChannel>>& channels)
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    // In this list, running means "not completed", whether or not a thread is at work:
    // createChannel adds channels in this state, and they change only to completed and back. The
    // result is therefore the set of parts still to fetch.
    m_channels->getAllWithState(channels, ITransferChannel::STATE_RUNNING);
}

void CDownloadFile::getChannelVector(std::list<Poco::SharedPtr<ITransferChannel>>& channels)
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    m_channels->getAll(channels);
}

CDownloadGroup* CDownloadFile::getParentGroup()
{
    return m_group;
}

std::string CDownloadFile::getTmpFilePath()
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    return m_tmpPath;
}

void CDownloadFile::getOriginalFileDesc(CDownloadManager::FileDownloadDetails& details)
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    details.id = m_fileId;
    details.path = m_relativePath;
    details.size = m_size;
    details.modified = m_modified;
    details.md5Digest = m_checksumText;
    details.url = m_url;
    details.expires = m_urlExpires;
}

bool CDownloadFile::createBufferManager(std::uint64_t bufferSize)
{
    // A second call keeps the first manager and ignores the new bufferSize.
    if (!m_bufferManager.isNull())
        return true;
    ITransferBufferManager* manager = CBufferManagerFactory::createBufferManager(bufferSize);
    if (!manager)
    {
        BM_LOG_ERROR("Failed to create buffer manager");
        return false;
    }
    m_bufferManager = Poco::SharedPtr<ITransferBufferManager>(manager);
    return true;
}

// The caller holds m_fileMutex, as initialize and initFromDb do.
void CDownloadFile::copyDetails(const CDownloadManager::FileDownloadDetails& details)
{
    m_fileId = details.id;
    m_relativePath = details.path;
    m_size = details.size;
    m_modified = details.modified;
    m_checksumText = details.md5Digest;
    m_url = details.url;
    m_urlExpires = details.expires;
}

// Returns as soon as the work is posted. Whether the paths and channels could be made shows only
// when prepareForTransfer waits for the task.
dt_error CDownloadFile::initialize(std::string& bucketId, std::string& bucketToken, std::string& folder,
                                   CDownloadManager::FileDownloadDetails& details, CDownloadGroup* group,
                                   std::uint64_t bufferSize)
{
    Lock lock(m_fileMutex);
    if (!createBufferManager(bufferSize))
        return DT_ERR_FAILED;
    copyDetails(details);
    setOwner(bucketId, bucketToken, group);
    m_downloadFolder = folder;
    m_downloadRequired = true;
    m_checksum.reset(new CFileChecksum(m_checksumText));
    // TASK_DETAILS is left out because the details passed in already carry a URL. postTask gives
    // up the lock for a while, so the members have to be complete before this call.
    postTask(TASK_PATHS | TASK_CHANNELS, lock);
    return DT_SUCCESS;
}

// Rebuilds the file from its stored row and the channel rows. It ends in one of three ways: a task
// that creates the channels anew, a file whose data is complete and only has to be finished, or a
// task that prepares the remaining parts.
void CDownloadFile::initFromDb(std::string& bucketId, std::string& bucketToken, std::string& folder,
                               std::string& tmpFileName, CDownloadGroup* group,
                               CDownloadManager::FileDownloadDetails& details, std::uint64_t bufferSize)
{
    Lock lock(m_fileMutex);
    copyDetails(details);
    setOwner(bucketId, bucketToken, group);
    if (!createBufferManager(bufferSize))
        return;
    m_tmpPath = tmpFileName;
    m_downloadRequired = true;
    m_downloadFolder = folder;
    m_checksum.reset(new CFileChecksum(m_checksumText));

    std::vector<CDownloadChannelsDbInfo::ChannelInfo> rows;
    if (CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance())
        analyzer->getChannelsForDownloadFile(m_fileId, rows);
    BM_LOG_INFO("Extracted from DB " << rows.size() << " download channels for file with id " << m_fileId);

    // An empty file may have no rows and still be complete, so only a file with content starts
    // over here.
    if (rows.empty() && m_size != 0)
    {
        BM_LOG_INFO("Exctracted file with no channels, assuming that REST call for manifest URL has not been "
                    "completed. Initiating a new one...");
        // The stored URL is used while it is valid; otherwise the same run also fetches a new one.
        postTask(isInitialDownloadUrlValid() ? TASK_PATHS | TASK_CHANNELS : TASK_PATHS | TASK_DETAILS | TASK_CHANNELS,
                 lock);
        return;
    }

    std::uint64_t sum = 0;
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const CDownloadChannelsDbInfo::ChannelInfo& row = rows[i];
        Poco::SharedPtr<ITransferChannel> channel =
            createChannel(row.offset, row.bytesToTransfer, static_cast<std::uint32_t>(i), false, row.md5);
        // createChannel lists the channel as running, so only completed rows need a change. Their
        // bytes count as done only if the channel could be created.
        if (channel && row.state == ITransferChannel::STATE_COMPLETED)
        {
            done += row.bytesToTransfer;
            m_channels->setState(channel.get(), ITransferChannel::STATE_COMPLETED);
        }
        sum += row.bytesToTransfer;
    }
    m_bytesDone += done;
    m_progressTracker.AddData(static_cast<std::int64_t>(done));

    // An empty file without rows comes this way too: 0 completed channels out of 0 count as
    // complete.
    if (allChannelsCompleted())
    {
        // The data is all in the temporary file: it still has to be checked and moved to its name,
        // which happens when the group prepares the file.
        BM_LOG_INFO("Download file: file with id " << m_fileId << " that has been restored from DB is completed!");
        m_awaitingCompletion = true;
    }
    else
    {
        initiateUrlRefreshIfRequired(lock);
    }
    if (sum != m_size)
        BM_LOG_WARNING("Error when restoring state of file "
                       << m_fileId << ". Total size of channels and size of file do not match!");
}

bool CDownloadFile::isInitialDownloadUrlValid() const
{
    // The URL still counts as valid in the very millisecond of m_urlExpires. An empty URL is
    // invalid whatever the time says, which is why clearing m_url is enough to force a refresh.
    return !m_url.empty() && nowMs() <= m_urlExpires;
}

bool CDownloadFile::isInsideFolder(const std::string& path) const
{
    // With no download folder set, nothing counts as inside, so the checks built on this fail
    // instead of passing.
    return !m_downloadFolder.empty() && os_safe_filenames::isPathInsideFolder(m_downloadFolder, path);
}

bool CDownloadFile::generateActualFilePath()
{
    const std::string path = m_downloadFolder + "/" + m_relativePath;
    // The relative path comes from the service: the file may only land strictly inside its folder, and an
    // absolute path is no relative one even where joining would keep it inside.
    if (m_relativePath.empty() || m_relativePath[0] == '/' || !isInsideFolder(path))
    {
        BM_LOG_ERROR("Download file: the path of file with id " << m_fileId << " leaves the download folder");
        return false;
    }
    // Set only after the check, so an empty m_finalPath means "not generated or refused". With the
    // folder "/d", the relative path "a/b.txt" gives "/d/a/b.txt".
    m_finalPath = path;
    return true;
}

void CDownloadFile::generateTmpFilePath()
{
    // Needs m_finalPath. "/d/a.txt" becomes "/d/a.txt.dl", in the same folder, so the later rename
    // doesn't have to cross folders.
    m_tmpPath = m_finalPath + ".dl";
}

// Decides by the modification time alone; size and content of the local file are not compared.
// When its attributes can't be read, the answer is to download.
bool CDownloadFile::checkIfDownloadRequired()
{
    try
    {
        Poco::File file(m_finalPath);
        if (!file.exists())
        {
            BM_LOG_INFO("File " << m_finalPath << " does not exist on the file system. Download required.");
            return true;
        }
        // Only a regular file can stand for the download; a folder or other entry of that name cannot.
        if (!file.isFile())
            return true;
        const std::uint64_t localSeconds =
            static_cast<std::uint64_t>(file.getLastModified().epochMicroseconds()) / 1000000;
        // Both sides are cut to whole seconds, so a file system that drops fractions doesn't make
        // the local copy look older. With m_modified 5999 and a local time of 5.2 seconds, 5 >= 5
        // holds and nothing is fetched.
        if (localSeconds >= m_modified / 1000)
        {
            BM_LOG_INFO("File exists on the file system and its last modificaion time is greater or the same as the "
                        "one on server");
            return false;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        BM_LOG_INFO("Exception caught trying to access attributes of a file " << m_finalPath
                                                                              << ". Exception: " << e.what());
        return true;
    }
}

// Channels receive m_tmpPath when they are created. This hands the settled path to those that
// already exist, such as the ones from initFromDb. The caller holds m_fileMutex.
void CDownloadFile::setChannelFilePath()
{
    std::list<Poco::SharedPtr<ITransferChannel>> all;
    m_channels->getAll(all);
    for (Poco::SharedPtr<ITransferChannel>& channel : all)
        channel->setFilePath(m_tmpPath);
}

// Runs on the executor in three stages: paths under m_fileMutex, requests to the service without
// it, then channels under it again. The flags say which stages are wanted. DT_ERR_NOTHING_TO_DO
// means the local file is recent enough, and prepareForTransfer treats that as a finished
// download.
dt_error CDownloadFile::exec(CTrasfersAsyncTasksExecutor::CTaskParamsHolder& params)
{
    CTaskParams* taskParams = params.as<CTaskParams>();
    const std::uint32_t flags = taskParams ? taskParams->flags : 0;
    if (isCancelled())
        return DT_SUCCESS;

    bool needChannels = false;
    bool multipart = false;
    CRestApiDownloadDetails::RequestDetails request;
    {
        Lock lock(m_fileMutex);
        // This run has taken over the collected flags; a task posted from now on starts with its
        // own work only.
        m_pendingFlags = 0;
        if (CPostedParams* posted = dynamic_cast<CPostedParams*>(taskParams))
        {
            // Once marked as started, the run is no longer linked to a later one by postTask, and
            // its waiters get its own result.
            if (std::shared_ptr<PostedTask> record = posted->record.lock())
                record->started = true;
        }
        if (flags & TASK_PATHS)
        {
            if (m_finalPath.empty() && !generateActualFilePath())
                return DT_ERR_FAILED;
            if (!checkIfDownloadRequired())
                return DT_ERR_NOTHING_TO_DO;
            // A path restored from the database is kept. It wasn't derived from m_finalPath, so it
            // needs the folder check of its own below.
            if (m_tmpPath.empty())
                generateTmpFilePath();
            if (!isInsideFolder(m_tmpPath))
            {
                BM_LOG_ERROR("Download file: the temporary file of file with id "
                             << m_fileId << " lies outside the download folder");
                return DT_ERR_FAILED;
            }
            if (!m_channels->empty())
                setChannelFilePath();
        }
        // A run for the paths alone ends here without a request to the service.
        if (!(flags & (TASK_CHANNELS | TASK_DETAILS)))
            return DT_SUCCESS;
        // Channels that exist already (a run that did this merged into a later one) are kept.
        needChannels = (flags & TASK_CHANNELS) && m_channels->empty();
        multipart = m_checksum && m_checksum->isMultipart();
        // The request works on copies, because it is sent without the lock.
        request.bucketId = m_bucketId;
        request.bucketToken = m_bucketToken;
        request.fileId = m_fileId;
    }

    CRestApiDownloadDetails::ResponseDetails response;
    // A request is sent for a new URL, or to learn the manifest's address for a multipart file
    // that has no channels. A new single-part file with TASK_PATHS and TASK_CHANNELS needs neither
    // and keeps the URL from its details.
    if ((flags & TASK_DETAILS) || (needChannels && multipart))
    {
        CRestApiDownloadDetails api;
        dt_error result = api.sendRequest(request);
        if (result != DT_SUCCESS)
        {
            DL_CHECK_FAILED("exec", result);
            return result;
        }
        result = api.receiveResponse(response);
        if (result != DT_SUCCESS)
        {
            DL_CHECK_FAILED("exec", result);
            return result;
        }
        // When the request was made only for the manifest, the URL in the reply is not taken over.
        if (flags & TASK_DETAILS)
        {
            Lock lock(m_fileMutex);
            m_url = response.downloadUrl;
            m_urlExpires = response.expires;
            if (m_filesTable)
                m_filesTable->setFileUrl(m_fileId, m_url, m_urlExpires);
        }
    }

    // A cancel may have come during the request, so it is checked again before more is fetched,
    // and once more after the manifest.
    if (!needChannels || isCancelled())
        return DT_SUCCESS;

    ManifestFile manifest;
    const bool hasManifest = !response.manifestUrl.empty();
    if (hasManifest)
    {
        BM_LOG_INFO("Downloading manifest using URL: " << curl_helper::urlForLog(response.manifestUrl));
        std::string content;
        dt_error result = CRemoteFileContentExtractor::getContent(response.manifestUrl, content);
        if (result != DT_SUCCESS)
        {
            BM_LOG_ERROR("Error " << result << " in function "
                                  << "exec"
                                  << " : "
                                  << "Failed to download manifest");
            return result;
        }
        BM_LOG_INFO("Manifest file content: " << content.size() << " bytes");
        result = ManifestFileParser::parse(content, manifest);
        if (result != DT_SUCCESS)
        {
            BM_LOG_ERROR("Error " << result << " in function "
                                  << "exec"
                                  << " : "
                                  << "Failed to parse manifest");
            return result;
        }
        // checkManifest compares the numbers with the positions, so parts listed as 3, 1, 2 have
        // to be put in order first.
        std::stable_sort(
            manifest.parts.begin(), manifest.parts.end(),
            [](const ManifestFile::PartSpec& a, const ManifestFile::PartSpec& b) { return a.number < b.number; });
    }

    Lock lock(m_fileMutex);
    if (isCancelled())
        return DT_SUCCESS;
    if (hasManifest)
    {
        const dt_error check = checkManifest(manifest);
        if (check != DT_SUCCESS)
            return check;
    }
    // The checksum in a fresh reply goes before the one stored with the file; without a request
    // the reply is empty and the stored one is used.
    const std::string eTag = !response.md5Digest.empty() ? response.md5Digest : m_checksumText;
    return initChanels(hasManifest, manifest, eTag);
}

dt_error CDownloadFile::checkManifest(ManifestFile& manifest) const
{
    // Parts become byte ranges of the temporary file: numbers 1..N, each once, at most kMaxParts, and
    // sizes that add up to the file. Anything else would leave holes or overlaps in the file.
    if (manifest.parts.size() > kMaxParts)
    {
        BM_LOG_ERROR("Manifest of file with id " << m_fileId << " lists " << manifest.parts.size()
                                                 << " parts, more than " << kMaxParts);
        return DT_ERR_FAILED;
    }
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < manifest.parts.size(); ++i)
    {
        const ManifestFile::PartSpec& part = manifest.parts[i];
        // With the parts sorted, one comparison finds gaps and duplicates: for 1, 2, 2 the third
        // part should be 3, and for 1, 3 the second should be 2.
        if (part.number != i + 1)
        {
            BM_LOG_ERROR("Manifest of file with id " << m_fileId << " does not number its parts 1 to "
                                                     << manifest.parts.size() << " once each");
            return DT_ERR_FAILED;
        }
        // Subtracting keeps the test free of overflow, because sum never exceeds m_size here. With
        // m_size 10 and sum 8, a part of 3 bytes is refused since only 2 are left.
        if (part.size > m_size - sum)
        {
            BM_LOG_ERROR("Manifest of file with id " << m_fileId << ": its parts are larger than the file");
            return DT_ERR_FAILED;
        }
        sum += part.size;
    }
    // Catches a list that ends too early. An empty list passes only for an empty file.
    if (sum != m_size)
    {
        BM_LOG_ERROR("Manifest of file with id " << m_fileId << ": its parts do not add up to the file size");
        return DT_ERR_FAILED;
    }
    return DT_SUCCESS;
}

// Picks the split by what is known: the manifest's parts first, then one channel for the whole
// file when the ETag is that of a single part, otherwise ranges of equal size without checksums.
// The caller holds m_fileMutex.
dt_error CDownloadFile::initChanels(bool hasManifest, ManifestFile& manifest, const std::string& eTag)
{
    if (hasManifest)
        return initChannelsFromManifest(manifest);
    if (!eTag.empty() && CFileEtagAnalyzer(eTag).isSinglePart())
        return initChannelWithEtag(eTag);
    return initChannelsGeneric();
}

// Relies on checkManifest having run: the offsets are running sums of the sizes, so parts of 5, 5
// and 2 bytes start at 0, 5 and 10. Numbers start at 1 and indexes at 0.
dt_error CDownloadFile::initChannelsFromManifest(ManifestFile& manifest)
{
    std::uint64_t offset = 0;
    for (const ManifestFile::PartSpec& part : manifest.parts)
    {
        if (createChannel(offset, part.size, part.number - 1, true, part.eTag).isNull())
            return DT_ERR_FAILED;
        offset += part.size;
    }
    return DT_SUCCESS;
}

dt_error CDownloadFile::initChannelWithEtag(const std::string& eTag)
{
    // One channel covers the file from offset 0, so the file's ETag can serve as the checksum of
    // this part.
    return createChannel(0, m_size, 0, true, eTag).isNull() ? DT_ERR_FAILED : DT_SUCCESS;
}

dt_error CDownloadFile::initChannelsGeneric()
{
    std::uint64_t part = m_partSize != 0 ? m_partSize : kDefaultPartSize;
    // Rounded up so the remainder gets a part of its own: 10 bytes in parts of 4 give 3 parts of
    // 4, 4 and 2 bytes.
    std::uint64_t parts = m_size / part + (m_size % part != 0 ? 1 : 0);
    // An empty file gets one channel of 0 bytes, so there is a channel whose completion can finish
    // the file.
    if (parts == 0)
        parts = 1;
    if (parts > kMaxParts)
    {
        // With the number of parts capped, the part size is rounded up so they still cover the
        // file. If the cap were 4, a file of 10 bytes would get parts of 3, 3, 3 and 1 bytes.
        parts = kMaxParts;
        part = m_size / kMaxParts + (m_size % kMaxParts != 0 ? 1 : 0);
    }
    BM_LOG_INFO("initChannelsGeneric"
                << " File is divided into " << parts << " parts.");
    BM_LOG_INFO("initChannelsGeneric"
                << " Part size: " << part);
    std::uint64_t left = m_size;
    for (std::uint64_t i = 0; i < parts; ++i)
    {
        const std::uint64_t count = std::min(part, left);
        // No checksum is passed, because none is known for ranges chosen here.
        if (createChannel(i * part, count, static_cast<std::uint32_t>(i), true, std::string()).isNull())
            return DT_ERR_FAILED;
        left -= count;
    }
    return DT_SUCCESS;
}

// Creates a channel for one byte range, subscribes to it and records it. A null result covers both
// failed memory and a constructor that threw. The caller holds m_fileMutex.
Poco::SharedPtr<ITransferChannel> CDownloadFile::createChannel(std::uint64_t offset, std::uint64_t size,
                                                               std::uint32_t index, bool isNew,
                                                               const std::string& checksum)
{
    CTransferChannelBase::PartFileSpec spec;
    spec.filePath = m_tmpPath;
    spec.offset = offset;
    spec.size = size;
    CDownloadChannel* created = nullptr;
    try
    {
        created = new (std::nothrow) CDownloadChannel(spec, this, index, m_bufferManager, isNew, checksum);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Download file: unable to create a channel: " << e.what());
    }
    if (!created)
        return Poco::SharedPtr<ITransferChannel>();
    // Held as ITransferChannel, so the release policy of that type applies. The same pointer is
    // the key in m_channels and is what the state handler compares with the event's sender.
    Poco::SharedPtr<ITransferChannel> channel(static_cast<ITransferChannel*>(created));
    // Subscribed before the channel is listed, so nobody can obtain and start it while its events
    // would still be lost.
    subscribeChannelCallback(*channel);
    m_channels->add(channel, ITransferChannel::STATE_RUNNING);
    // The record holds a plain pointer that stays good only while m_channels holds the channel;
    // discardParts clears the two together.
    m_parts.push_back(PartRecord{channel.get(), offset, size});
    return channel;
}

void CDownloadFile::initiateUrlRefreshIfRequired(Lock& lock)
{
    if (isInitialDownloadUrlValid())
    {
        postTask(TASK_PATHS, lock);
        return;
    }
    BM_LOG_INFO("initiateUrlRefreshIfRequired"
                << ": Download url is invalid or expired. Posting a task to fetch a new one.");
    // With the URL empty, prepareForTransfer doesn't take the file for ready and waits for the
    // task posted here.
    m_url.clear();
    m_urlExpires = 0;
    postTask(TASK_PATHS | TASK_DETAILS, lock);
}

// Queues a run for the given flags. The lock must be held on entry and is held again on return,
// but it is released in between, so callers have to check the file's state anew afterwards.
void CDownloadFile::postTask(std::uint32_t flags, Lock& lock, std::shared_ptr<PostedTask> record)
{
    if (!m_executor)
    {
        BM_LOG_ERROR("Download file: no task executor, the file cannot be prepared");
        return;
    }
    std::shared_ptr<PostedTask> task = record ? record : std::make_shared<PostedTask>();
    task->sequence = ++m_taskSequence;
    // A run not started yet is dropped by the executor when this one is queued: its work comes along.
    task->flags = flags | m_pendingFlags;
    // If a run for paths and channels is still waiting and details are asked for, the new run
    // carries the three flags together.
    m_pendingFlags = task->flags;
    // Links the dropped run to its successor, so that waitForTask can follow it instead of waiting
    // for an end that doesn't come.
    if (m_currentTask && !m_currentTask->started && !m_currentTask->ended)
        m_currentTask->replacedBy = task;
    m_currentTask = task;
    // The end callback and exec both take m_fileMutex, so the executor is called without it.
    lock.unlock();
    {
        // Handed to the executor one at a time, and never an earlier run after a later one.
        Poco::FastMutex::ScopedLock post(m_postMutex);
        bool superseded = false;
        {
            Poco::FastMutex::ScopedLock fileLock(m_fileMutex);
            // Two threads may post runs 5 and 6 and arrive here in reverse. Once 6 is queued,
            // queuing 5 would drop it, so 5 is left out; its waiters already follow 6 through
            // replacedBy.
            superseded = m_lastQueuedSequence > task->sequence;
            if (!superseded)
                m_lastQueuedSequence = task->sequence;
        }
        if (!superseded)
        {
            Poco::SharedPtr<TaskEndNotification> notification = m_executor->enqueue(
                this, new CPostedParams(task->flags, task),
                // Weak: the run's record holds the notification, which holds this callback.
                [this, weak = std::weak_ptr<PostedTask>(task)](dt_error result) {
                    Poco::FastMutex::ScopedLock fileLock(m_fileMutex);
                    if (std::shared_ptr<PostedTask> ended = weak.lock())
                    {
                        // The result is stored before the waiters are woken, under the mutex they
                        // check it with.
                        ended->ended = true;
                        ended->result = result;
                    }
                    m_taskChanged.notify_all();
                },
                false);
            Poco::FastMutex::ScopedLock fileLock(m_fileMutex);
            task->notification = notification;
        }
    }
    lock.lock();
}

// Waits for a run, by default the latest one, and returns its result. If none was ever posted
// there is nothing to wait for, and that counts as success. The mutex is free during each wait, so
// members may have changed on return.
dt_error CDownloadFile::waitForTask(Lock& lock, std::shared_ptr<PostedTask> task)
{
    if (!task)
        task = m_currentTask;
    while (true)
    {
        if (!task)
            return DT_SUCCESS;
        // The end is tested before the cancel, so a run that has finished gives its own result
        // even when the file was canceled meanwhile.
        if (task->ended)
            return task->result;
        // A run dropped for a later one never ends: its work went into the later one, which is followed.
        if (std::shared_ptr<PostedTask> next = task->replacedBy.lock())
        {
            task = next;
            continue;
        }
        if (isCancelled())
            return DT_ERR_CANCELED;
        // Woken by the run's end or a cancel; the limit only bounds a single wait.
        m_taskChanged.wait_for(lock, std::chrono::seconds(1));
    }
}

// Gives a channel a usable URL and blocks until there is one or the task fails. On entry url is
// the one the channel last used; it is overwritten on success only.
dt_error CDownloadFile::refreshDownloadUrl(std::string& url, bool force)
{
    Lock lock(m_fileMutex);
    BM_LOG_INFO("Got request from channel for download url");
    // With force the channel says its URL no longer works. If it passes A and m_url is already B,
    // another channel's refresh has gone through and B is returned at once; if m_url is still A, a
    // new one is fetched.
    if (isInitialDownloadUrlValid() && (!force || url != m_url))
    {
        BM_LOG_INFO("Returning initial URL as it hasn't expired");
        url = m_url;
        return DT_SUCCESS;
    }
    // Cleared so that the check after the wait can tell a newly fetched URL from the old one.
    m_url.clear();
    // The refresh in flight, as far as later runs took it over.
    std::shared_ptr<PostedTask> refresh = m_refreshTask;
    while (refresh && !refresh->ended && !refresh->replacedBy.expired())
        refresh = refresh->replacedBy.lock();
    // Channels whose URL expires together share one request: the first posts the task and the
    // others wait for the same record.
    if (refresh && !refresh->ended)
    {
        BM_LOG_INFO("URL update task is in progress, waiting for it to complete...");
    }
    else
    {
        BM_LOG_INFO("Trying to fetch new download URL");
        refresh = std::make_shared<PostedTask>();
        m_refreshTask = refresh;
        postTask(TASK_DETAILS, lock, refresh);
    }
    const dt_error result = waitForTask(lock, refresh);
    if (result == DT_SUCCESS && !m_url.empty())
    {
        BM_LOG_INFO("Obtained URL to a file: " << curl_helper::urlForLog(m_url));
        url = m_url;
        return DT_SUCCESS;
    }
    BM_LOG_ERROR("Unable to obtain URL to a file.");
    // A task that succeeded but left no URL must not look like success to the channel.
    return result != DT_SUCCESS ? result : DT_ERR_NO_DOWNLOAD_URL;
}

void CDownloadFile::resetErrorState()
{
    Lock lock(m_fileMutex);
    // Channel events are ignored while this is set, so it has to be cleared before the channels
    // run again.
    m_finished = false;
    std::uint32_t flags = 0;
    if (m_channels->empty() && m_size != 0)
        flags |= TASK_CHANNELS;
    if (!isInitialDownloadUrlValid())
        flags |= TASK_DETAILS;
    // Paths are added only to a run that is needed anyway; missing paths alone post nothing here,
    // and prepareForTransfer asks for them.
    if (flags != 0 && (m_finalPath.empty() || m_tmpPath.empty()))
        flags |= TASK_PATHS;
    if (flags != 0)
        postTask(flags, lock);
}

bool CDownloadFile::isPrepareForUploadRequired()
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    if (m_downloadRequired)
        return true;
    // Also true when only the memory pool is missing, as after an error, when
    // onChannelStateChanged has given it back.
    return m_bufferManager && !m_bufferManager->isAllocated();
}

// Brings the file to the point where its channels can run, blocking while a task is under way.
// DT_ERR_NOTHING_TO_DO means the file is already in place, either finished here from restored
// parts or recent enough on disk.
dt_error CDownloadFile::prepareForTransfer()
{
    // Discarded channels are detached and released after the lock is gone: deleting one may wait
    // for its thread, and that thread's events need m_fileMutex.
    std::list<Poco::SharedPtr<ITransferChannel>> released;
    dt_error result = DT_SUCCESS;
    {
        Lock lock(m_fileMutex);
        // All parts were restored as completed, so no channel will raise the event that normally
        // finishes the file; it is done here instead.
        if (m_awaitingCompletion)
        {
            if (m_finalPath.empty() && !generateActualFilePath())
                return DT_ERR_FAILED;
            if (m_tmpPath.empty())
                generateTmpFilePath();
            CTransferManagerBase::FileState state;
            const bool whole = finishDownload(state);
            if (state.status == FS::FILE_STATUS_COMPLETED)
            {
                m_awaitingCompletion = false;
                m_finished = true;
                m_downloadRequired = false;
                m_bytesDone = m_size;
                return DT_ERR_NOTHING_TO_DO;
            }
            // Parts are thrown away only when the size is wrong. If just the rename failed, the
            // data is good and stays for another try.
            if (!whole)
                discardParts(released);
            result = DT_ERR_LOCAL_FILE;
        }
        else
        {
            // An empty file may go without channels, but it needs its URL and both paths like any
            // other.
            const bool ready =
                (!m_channels->empty() || m_size == 0) && !m_url.empty() && !m_finalPath.empty() && !m_tmpPath.empty();
            if (!ready)
            {
                BM_LOG_INFO("Waiting for download details...");
                if (!m_currentTask)
                    postTask(m_channels->empty() ? TASK_PATHS | TASK_CHANNELS : std::uint32_t(TASK_PATHS), lock);
                const dt_error waited = waitForTask(lock);
                // The local file is recent enough. Setting the bytes done to the full size lets
                // getFileStateInternal report a file without channels as completed.
                if (waited == DT_ERR_NOTHING_TO_DO)
                {
                    m_finished = true;
                    m_bytesDone = m_size;
                    m_downloadRequired = false;
                    return waited;
                }
                if (waited != DT_SUCCESS)
                {
                    DL_CHECK_FAILED("prepareForTransfer", waited);
                    return waited;
                }
                BM_LOG_INFO("Download details obtained...");
            }
            // The pool is allocated only now, so files still waiting for their turn hold no
            // memory; it is given back when the file ends.
            if (m_bufferManager && !m_bufferManager->isAllocated())
                m_bufferManager->allocateMemoryPool(m_size);
            if (!m_downloadRequired)
                return DT_SUCCESS;
            // An older local file stays where it is until the download is complete and verified: the
            // finished temporary file replaces it in one rename.
            m_progressTracker.Start(m_size);
            return createLocalFile();
        }
    }
    for (Poco::SharedPtr<ITransferChannel>& channel : released)
        uninitChannelCallback(*channel);
    return result;
}

bool CDownloadFile::tmpFileFitsDoneParts()
{
    std::uint64_t end = 0;
    std::list<Poco::SharedPtr<ITransferChannel>> completed;
    m_channels->getAllWithState(completed, ITransferChannel::STATE_COMPLETED);
    for (const Poco::SharedPtr<ITransferChannel>& channel : completed)
    {
        for (const PartRecord& part : m_parts)
        {
            // The furthest end counts, not the sum: with completed parts at 0 to 4 and 8 to 12,
            // the file must hold at least 12 bytes although only 8 are done.
            if (part.channel == channel.get())
                end = std::max(end, part.offset + part.size);
        }
    }
    const std::uint64_t size = static_cast<std::uint64_t>(Poco::File(m_tmpPath).getSize());
    // A file longer than m_size can't belong to this download and is refused as well.
    return size >= end && size <= m_size;
}

void CDownloadFile::forgetDoneParts()
{
    // The parts recorded as done are not in the temporary file: they are fetched again.
    std::list<Poco::SharedPtr<ITransferChannel>> completed;
    m_channels->getAllWithState(completed, ITransferChannel::STATE_COMPLETED);
    Poco::SharedPtr<CDownloadChannelsDbInfo> table;
    if (CDatabase* database = CDatabase::getInstance())
        table = database->getDownloadChannelsInfo();
    for (Poco::SharedPtr<ITransferChannel>& channel : completed)
    {
        // Back to running in the list, so getChannelsToTransfer returns the part again, and in the
        // database, so a restart doesn't restore it as completed.
        m_channels->setState(channel.get(), ITransferChannel::STATE_RUNNING);
        if (table)
            table->modifyState(m_fileId, channel->getOffset(), ITransferChannel::STATE_RUNNING);
    }
    // The tracker has to lose the same amount as the counter, so this comes before m_bytesDone is
    // set to 0.
    m_progressTracker.DecreaseBytesTransfered(m_bytesDone);
    m_bytesDone = 0;
}

// Makes sure the temporary file exists and matches the progress recorded for it. A file that holds
// the completed parts is kept; otherwise the progress is taken back and an empty file is created.
// The caller holds m_fileMutex.
dt_error CDownloadFile::createLocalFile()
{
    try
    {
        if (!isInsideFolder(m_tmpPath))
        {
            BM_LOG_ERROR("Download file: the temporary file of file with id " << m_fileId
                                                                              << " lies outside the download folder");
            return DT_ERR_LOCAL_FILE;
        }
        const Poco::Path path(m_tmpPath);
        if (path.depth() >= 2)
        {
            Poco::File parent(path.parent());
            if (!parent.exists())
            {
                BM_LOG_INFO("Download path does not exist, creating subdirectories that are missing. Path"
                            << parent.path());
                parent.createDirectories();
            }
        }
        Poco::File file(m_tmpPath);
        if (file.exists() && m_bytesDone != 0)
        {
            if (tmpFileFitsDoneParts())
            {
                BM_LOG_INFO("createLocalFile"
                            << ": Temporary file exists but its size matches bytes downloaded!");
                return DT_SUCCESS;
            }
            BM_LOG_WARNING("createLocalFile"
                           << ": Temporary file does not hold the parts recorded as done, starting it again");
            forgetDoneParts();
        }
        else if (m_bytesDone != 0)
        {
            forgetDoneParts();
        }
        // createFile reports false when the name is taken, and a dangling link takes it too, so a
        // leftover entry is removed first.
        if (entryExists(m_tmpPath))
            file.remove();
        if (!file.createFile())
        {
            BM_LOG_ERROR("File creation failure");
            return DT_ERR_LOCAL_FILE;
        }
        return DT_SUCCESS;
    }
    catch (const std::exception& e)
    {
        BM_LOG_INFO("Exception caugth when trying to create file at location: " << m_tmpPath);
        BM_LOG_INFO("Exception info: " << e.what());
        return DT_ERR_LOCAL_FILE;
    }
}

// Wakes waitForTask at once, so it sees the cancel without sitting out its time limit.
// uninitialize calls this with m_fileMutex held.
void CDownloadFile::preCancelNoLock()
{
    CTransferFileBase::preCancelNoLock();
    m_taskChanged.notify_all();
}

bool CDownloadFile::allChannelsCompleted()
{
    // True as well when there are no channels, 0 of 0, so callers that need real completion have
    // to check for that themselves.
    return static_cast<std::size_t>(m_channels->getCountOfChannelsWithState(ITransferChannel::STATE_COMPLETED)) ==
           m_channels->size();
}

void CDownloadFile::getFileStateInternal(CTransferManagerBase::FileState& state)
{
    state.bytesTransferred = m_bytesDone;
    state.bytesTotal = m_size;
    state.bytesTransferredPerSecond = m_progressTracker.GetLastTransferSpeed();
    state.estimatedEta = m_progressTracker.GetEtaRemainingMs();
    state.errorType = transfer_defs::FILE_ERROR_NONE;
    // 50 of 200 bytes give 25. An empty file counts as 100, which also avoids a division by zero.
    state.percentTransferred =
        m_size != 0 ? static_cast<float>(static_cast<double>(m_bytesDone) * 100.0 / static_cast<double>(m_size))
                    : 100.0f;
    // Before the channels are created, 0 of 0 are completed, so the bytes must match the size too.
    // Restored data that still has to be checked and renamed is reported as transferring.
    const bool complete =
        allChannelsCompleted() && (!m_channels->empty() || m_bytesDone == m_size) && !m_awaitingCompletion;
    state.status = complete ? FS::FILE_STATUS_COMPLETED : FS::FILE_STATUS_TRANSFERRING;
}

void CDownloadFile::getFileState(CTransferManagerBase::FileState& state)
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    getFileStateInternal(state);
}

// Tells the group about a change. The lock is released first, so the group can ask the file for
// its state without blocking on m_fileMutex. It is not taken again: callers must not touch guarded
// members afterwards.
void CDownloadFile::report(Lock& lock, long long delta, CTransferManagerBase::FileState& state, bool cancel)
{
    CDownloadGroup* group = m_group;
    std::string fileId = m_fileId;
    lock.unlock();
    if (group)
        group->onDownloadProgress(fileId, delta, state, cancel);
}

void CDownloadFile::onProgress(const long long& bytes)
{
    // Held until the group has been told, so reports from several channels arrive in the order in
    // which they changed the counters. It is taken before m_fileMutex, here and in
    // onChannelStateChanged.
    Poco::FastMutex::ScopedLock reportLock(m_reportMutex);
    Lock lock(m_fileMutex);
    if (m_finished || m_detached)
        return;
    if (bytes < 0)
    {
        const std::uint64_t back = static_cast<std::uint64_t>(-bytes);
        // Stops at 0: with 5 bytes counted, taking back 8 leaves 0 instead of wrapping around to a
        // huge number.
        m_bytesDone -= std::min(back, m_bytesDone);
    }
    else
    {
        m_bytesDone += static_cast<std::uint64_t>(bytes);
    }
    m_progressTracker.AddData(bytes);
    CTransferManagerBase::FileState state;
    getFileStateInternal(state);
    if (m_bufferManager)
        m_bufferManager->updateTransferSpeed(state.bytesTransferredPerSecond);
    report(lock, bytes, state, false);
}

void CDownloadFile::onChannelStateChanged(const void* sender, const ITransferChannel::StateEventData& event)
{
    Poco::FastMutex::ScopedLock reportLock(m_reportMutex);
    Lock lock(m_fileMutex);
    if (m_finished || m_detached)
        return;
    CTransferManagerBase::FileState state;
    getFileStateInternal(state);
    state.errorType = event.errorType;
    switch (event.state)
    {
    // One failed channel ends the whole file: m_finished makes the file ignore further events of
    // the other channels until resetErrorState.
    case ITransferChannel::STATE_ERROR:
        state.status = FS::FILE_STATUS_ERRORED;
        if (m_bufferManager)
            m_bufferManager->deallocateMemoryPool();
        m_finished = true;
        report(lock, 0, state, false);
        return;
    case ITransferChannel::STATE_CANCELED:
        // Only marked here; uninitialize removes the temporary file later. The group gets no
        // report for a cancel.
        m_removeTmpOnRelease = true;
        m_finished = true;
        return;
    case ITransferChannel::STATE_COMPLETED: {
        BM_LOG_INFO("One of the channels has successfully completed download!");
        // Channels raise their events with themselves as ITransferChannel* for sender.
        m_channels->setState(static_cast<ITransferChannel*>(const_cast<void*>(sender)),
                             ITransferChannel::STATE_COMPLETED);
        // The file is finished by whichever channel completes last; the earlier ones only record
        // their state.
        if (!allChannelsCompleted())
            return;
        const bool whole = finishDownload(state);
        m_finished = true;
        if (m_bufferManager)
            m_bufferManager->deallocateMemoryPool();
        // Data of the wrong size passes true for cancel, whereas a failed rename reports an error
        // without it.
        report(lock, 0, state, !whole);
        return;
    }
    default:
        return;
    }
}

// Checks the temporary file, moves it to its final name and fills in the state. The return value
// says only whether the data was whole: after a failed rename it is true while the status is
// errored, so callers must look at the status for success.
bool CDownloadFile::finishDownload(CTransferManagerBase::FileState& state)
{
    state.status = FS::FILE_STATUS_COMPLETED;
    state.errorType = transfer_defs::FILE_ERROR_NONE;
    // An empty file has nothing to write; its temporary file may never have been made.
    if (m_size == 0 && !m_tmpPath.empty() && !entryExists(m_tmpPath) && isInsideFolder(m_tmpPath))
    {
        try
        {
            Poco::File(m_tmpPath).createFile();
        }
        catch (const std::exception& e)
        {
            BM_LOG_ERROR("Download file: unable to create an empty file: " << e.what());
        }
    }
    if (!verifyDownloadedFileSize())
    {
        state.status = FS::FILE_STATUS_ERRORED;
        state.errorType = transfer_defs::FILE_ERROR_NONE;
        return false;
    }
    if (!changeNameToOrigianl())
    {
        state.status = FS::FILE_STATUS_ERRORED;
        state.errorType = transfer_defs::FILE_ERROR_LOCAL_FILE;
        return true;
    }
    state.bytesTransferred = m_size;
    state.percentTransferred = 100.0f;
    // Comes last, because it works on the final name. checkIfDownloadRequired compares this time
    // when the file is asked for again.
    setLastModified();
    return true;
}

bool CDownloadFile::verifyDownloadedFileSize()
{
    try
    {
        Poco::File file(m_tmpPath);
        // A missing file counts as 0 bytes and so passes only for an empty download. Only the size
        // is compared here, not the content.
        const std::uint64_t size = file.exists() ? static_cast<std::uint64_t>(file.getSize()) : 0;
        if (size == m_size)
            return true;
        BM_LOG_ERROR("verifyDownloadedFileSize"
                     << ": the temporary file holds " << size << " bytes instead of " << m_size);
        return false;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("verifyDownloadedFileSize"
                     << ": Error verifying downloaded file size: " << e.what());
        return false;
    }
}

// A path that leaves the folder is thrown into the same catch as a failing rename, so both are
// logged and return false, and the temporary file isn't moved.
bool CDownloadFile::changeNameToOrigianl()
{
    try
    {
        // Both names are judged again: a link put in their way since the task ran must not redirect
        // the rename out of the folder.
        if (!isInsideFolder(m_tmpPath) || !isInsideFolder(m_finalPath))
            throw std::runtime_error("the file's path leaves the download folder");
        // One rename replaces an existing file of that name.
        Poco::File(m_tmpPath).renameTo(m_finalPath);
        return true;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when renaming file from " << m_tmpPath << " to " << m_finalPath
                                                          << "Exception: " << e.what());
        return false;
    }
}

// Failures are only logged: the download stays complete, just without the service's time on it.
void CDownloadFile::setLastModified()
{
    std::unique_ptr<IFileAttributesModifier> modifier(IFileAttributesModifier::create());
    if (!modifier)
    {
        BM_LOG_ERROR("Unable to create file attributes modifier!");
        return;
    }
    if (!modifier->OpenFile(m_finalPath))
    {
        BM_LOG_ERROR("Unable to open file for attributes modification: ");
        return;
    }
    BM_LOG_INFO("Setting modification time to " << m_modified);
    if (!modifier->SetModificationTime(m_modified))
        BM_LOG_ERROR("Unable to set file modification time to: " << m_modified);
}

// Forgets the restored parts, their rows and the temporary file, and hands the channels to the
// caller to detach without the lock. With the channel list empty, resetErrorState can post
// TASK_CHANNELS and the file starts from nothing. The caller holds m_fileMutex.
void CDownloadFile::discardParts(std::list<Poco::SharedPtr<ITransferChannel>>& released)
{
    BM_LOG_WARNING("Download file: the restored parts of file with id " << m_fileId
                                                                        << " are not whole, they are fetched again");
    m_awaitingCompletion = false;
    m_channels->getAll(released);
    m_channels->clear();
    m_parts.clear();
    if (CDatabase* database = CDatabase::getInstance())
    {
        Poco::SharedPtr<CDownloadChannelsDbInfo> table = database->getDownloadChannelsInfo();
        if (table)
            table->remove(m_fileId);
    }
    try
    {
        if (!m_tmpPath.empty() && isInsideFolder(m_tmpPath) && entryExists(m_tmpPath))
            Poco::File(m_tmpPath).remove();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Download file: unable to remove the temporary file: " << e.what());
    }
    // As in forgetDoneParts, the tracker gives back the bytes while m_bytesDone still holds them.
    m_progressTracker.DecreaseBytesTransfered(m_bytesDone);
    m_bytesDone = 0;
}

void CDownloadFile::onProgressEvent(const void*, const long long& bytes)
{
    onProgress(bytes);
}

void CDownloadFile::subscribeChannelCallback(ITransferChannel& channel)
{
    // The event keeps its own clone, so passing a temporary is fine.
    channel.progressEvent += CGatedDelegate<const long long>(m_eventGate, &CDownloadFile::onProgressEvent);
    channel.stateEvent +=
        CGatedDelegate<const ITransferChannel::StateEventData>(m_eventGate, &CDownloadFile::onChannelStateChanged);
}

void CDownloadFile::uninitChannelCallback(ITransferChannel& channel)
{
    // The temporary matches the stored delegate because equals compares gate and method; both must
    // be the same as in subscribeChannelCallback.
    channel.progressEvent -= CGatedDelegate<const long long>(m_eventGate, &CDownloadFile::onProgressEvent);
    channel.stateEvent -=
        CGatedDelegate<const ITransferChannel::StateEventData>(m_eventGate, &CDownloadFile::onChannelStateChanged);
    // The channel may live longer than the file, so it must not keep a pointer to it.
    channel.setParent(nullptr);
}

// Cuts the file off from its channels. Waiters are woken and the gate is closed under the lock,
// then the handlers come off without it. The destructor calls this too, so a repeated call has to
// be harmless: the gate stays closed, and the temporary file is removed only if a cancel marked
// it.
void CDownloadFile::uninitialize()
{
    std::list<Poco::SharedPtr<ITransferChannel>> channels;
    bool removeTmp = false;
    std::string tmpPath;
    {
        Lock lock(m_fileMutex);
        preCancelNoLock();
        // Stops handlers that passed the gate before it closed and are still waiting for
        // m_fileMutex.
        m_detached = true;
        {
            std::lock_guard<std::mutex> gate(m_eventGate->mutex);
            m_eventGate->file = nullptr;
        }
        // Copying the list keeps the channels alive for the loop below, which runs without the
        // lock.
        m_channels->getAll(channels);
        removeTmp = m_removeTmpOnRelease && !m_tmpPath.empty();
        tmpPath = m_tmpPath;
    }
    // No event enters the file any more; the handlers are taken off the channels, which may outlive it.
    for (Poco::SharedPtr<ITransferChannel>& channel : channels)
        uninitChannelCallback(*channel);
    if (!removeTmp)
        return;
    try
    {
        Lock lock(m_fileMutex);
        // The folder is checked again right before the removal, so a path that leads outside it is
        // not deleted.
        if (entryExists(tmpPath) && isInsideFolder(tmpPath))
        {
            BM_LOG_WARNING("File object is being destroyed, but temporary file exists. Removing it...");
            Poco::File(tmpPath).remove();
        }
        m_removeTmpOnRelease = false;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Download file: unable to remove the temporary file: " << e.what());
    }
}

void CDownloadFile::removeFromDb()
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    if (m_fileId.empty())
        return;
    CDatabase* database = CDatabase::getInstance();
    if (!database)
        return;
    // The channel rows go before the file's row. If only they are gone, initFromDb finds a file
    // without channels and posts a task to create them.
    Poco::SharedPtr<CDownloadChannelsDbInfo> channels = database->getDownloadChannelsInfo();
    if (channels)
        channels->remove(m_fileId);
    Poco::SharedPtr<CDownloadFilesDbInfo> files = database->getDownloadFilesInfo();
    if (files)
        files->remove(m_fileId);
}

// Removes the rows of several files with one call per table and uses no member of this object. A
// table that isn't available is skipped, and the other is still cleared.
void CDownloadFile::removeFromDb(std::set<std::string>& fileIds)
{
    if (fileIds.empty())
        return;
    CDatabase* database = CDatabase::getInstance();
    if (!database)
        return;
    Poco::SharedPtr<CDownloadFilesDbInfo> files = database->getDownloadFilesInfo();
    if (files)
        files->remove(fileIds);
    Poco::SharedPtr<CDownloadChannelsDbInfo> channels = database->getDownloadChannelsInfo();
    if (channels)
        channels->remove(fileIds);
}

} // namespace bm_transfers
