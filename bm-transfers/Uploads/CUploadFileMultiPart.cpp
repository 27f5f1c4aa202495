/*
 * Cuts a file into numbered byte ranges, has the service open a multi-part upload for them and
 * makes one channel per range. The base preparation runs first; channels are made only once the
 * service's part list agrees with the local plan. The upload id received on the way is kept under
 * the file mutex, and completion and cancel send it back to name the upload they finish or abort.
 */
#include "bm-transfers/Uploads/CUploadFileMultiPart.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Rest/CRestApiMultiPartUploadAbort.h"
#include "bm-transfers/Rest/CRestApiMultiPartUploadComplete.h"
#include "bm-transfers/Rest/CRestApiMultiPartUploadInitialize.h"
#include "bm-transfers/Store/CFilesDbInfo.h"

#include <algorithm>
#include <set>

#define MP_LOG_ERROR(expr) BM_LOG_ERROR(logPrefix() << expr)
#define MP_LOG_INFO(expr) BM_LOG_INFO(logPrefix() << expr)

namespace bm_transfers
{

namespace
{

// Used when a group was given no part size at all.
constexpr std::uint64_t DEFAULT_PART_SIZE = 52428800;

// Rounds up without forming a + b - 1, which could wrap: 10 over 4 gives 2 + 1 = 3. b must not be
// zero; the constructor's default keeps m_partSize from being so.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b)
{
    return a / b + (a % b != 0 ? 1 : 0);
}

} // namespace

CUploadFileMultiPart::CUploadFileMultiPart(CUploadManager::FileDesc& desc, CUploadGroup* group,
                                           std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor,
                                           std::uint64_t bufferSize, std::uint64_t partSize)
    : CUploadFileBase(desc, group, executor, bufferSize), m_partSize(partSize == 0 ? DEFAULT_PART_SIZE : partSize)
{}

CUploadFileMultiPart::~CUploadFileMultiPart()
{
    // Before this part of the object goes: the preparation task calls this class's exec.
    if (m_executor)
        m_executor->dequeue(this);
}

dt_error CUploadFileMultiPart::initialize(bool)
{
    const dt_error prepared = CUploadFileBase::initialize(false);
    MP_LOG_INFO("Initiated multipart upload of a file with uid " << m_fileDesc.uid);
    if (prepared != DT_SUCCESS)
        return prepared;

    CRestApiMultiPartUploadInitialize::RequestDetails request;
    request.fileId = m_fileDesc.uid;
    bucketCredentials(request.bucketId, request.bucketToken);
    {
        // One locked read of the size feeds the whole plan, so the count and the part sizes agree
        // with each other. The mutex is free again before the service is called.
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        request.size = m_fileSize;
    }
    std::uint64_t count = ceilDiv(request.size, m_partSize);
    // Too many parts means larger parts, not a refusal: 10,000,000,000 bytes at 5242880 would need
    // 1908, so the part size becomes 10,000,000 and the count 1000. Rounding the size up keeps the
    // new count within the limit.
    if (count > MAX_PARTS)
    {
        m_partSize = ceilDiv(request.size, MAX_PARTS);
        count = ceilDiv(request.size, m_partSize);
    }
    MP_LOG_INFO("Trying to divide file onto " << count << " parts. File uid: " << m_fileDesc.uid);
    // A repeated initialize must not keep part numbers from an earlier plan, as the service's list
    // is checked against this map.
    m_partSizes.clear();
    std::uint64_t remaining = request.size;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        CRestApiMultiPartUploadInitialize::RequestDetails::Part part;
        part.number = i + 1;
        // The last part takes what is left, so the subtraction cannot wrap: 12,000,000 bytes at
        // 5242880 give 5242880, 5242880 and 1514240.
        part.size = std::min(m_partSize, remaining);
        remaining -= part.size;
        m_partSizes[part.number] = part.size;
        request.parts.push_back(part);
    }

    CRestApiMultiPartUploadInitialize::Response response;
    // Whatever the failure was, the caller sees a refusal.
    if (sendRestRequest<CRestApiMultiPartUploadInitialize>(request, response) != DT_SUCCESS)
        return DT_ERR_HTTP_REFUSED;

    // The service must list exactly the parts asked for. Each part's offset follows from its number, not
    // from where the service lists it: the list's order is the service's business, the byte ranges are not.
    std::set<std::int32_t> listed;
    for (const auto& part : response.parts)
    {
        // The order of the tests matters: the signed number is checked before the cast, and only a
        // number that was asked for is inserted, so a failed insert means a duplicate.
        if (part.number < 1 || m_partSizes.count(static_cast<std::uint32_t>(part.number)) == 0 ||
            !listed.insert(part.number).second)
        {
            MP_LOG_ERROR(
                "Multipart initialization failed: the service listed a part that was not asked for: " << part.number);
            return DT_ERR_HTTP_REFUSED;
        }
    }
    // Everything in the set was asked for, so equal sizes mean equal sets; 3 and 1 listed for
    // parts 1 to 3 fails here.
    if (listed.size() != m_partSizes.size())
    {
        MP_LOG_ERROR("Multipart initialization failed: the service listed " << listed.size() << " parts of "
                                                                            << m_partSizes.size());
        return DT_ERR_HTTP_REFUSED;
    }
    std::map<std::uint32_t, std::uint64_t> offsets;
    std::uint64_t offset = 0;
    // The map runs in ascending part number, so the running sum is each part's start: 0, 5242880
    // and 10485760 for the 12,000,000-byte file.
    for (const auto& entry : m_partSizes)
    {
        offsets[entry.first] = offset;
        offset += entry.second;
    }
    // Pointers into response.parts, which must stay unchanged until the channels are made; sorting
    // them avoids moving the URLs and headers.
    std::vector<const CRestApiMultiPartUploadInitialize::Response::Part*> ordered;
    for (const auto& part : response.parts)
        ordered.push_back(&part);
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->number < b->number; });
    // The upload id is stored before the parts' rows, so that stored parts always have it.
    {
        // The block ends the lock before createChannel, which takes this non-recursive mutex
        // itself.
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        m_uploadId = response.uploadId;
    }
    MP_LOG_INFO("Received upload id: " << response.uploadId);
    if (m_filesDbInfo)
    {
        std::string uid = m_fileDesc.uid;
        std::string uploadId = response.uploadId;
        m_filesDbInfo->setUploadId(uid, uploadId);
    }
    for (const auto* part : ordered)
    {
        const auto number = static_cast<std::uint32_t>(part->number);
        createChannel(part->uploadUrl, offsets[number], m_partSizes[number], part->headers, number, true);
    }
    return DT_SUCCESS;
}

// Leaves the arguments as the caller passed them; the channel got its URL and headers when it was
// created.
dt_error CUploadFileMultiPart::refreshUploadDetails(std::string&, Headers&, std::vector<unsigned char>&)
{
    return DT_SUCCESS;
}

bool CUploadFileMultiPart::onComplete()
{
    if (!hasGroup())
        return false;
    CRestApiMultiPartUploadComplete::RequestDetails request;
    request.fileId = m_fileDesc.uid;
    bucketCredentials(request.bucketId, request.bucketToken);
    {
        // The id and the count are read under one lock. The count comes from the completed
        // channels, since m_partSizes is filled only by initialize and says nothing about parts
        // rebuilt from the store.
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        request.uploadId = m_uploadId;
        request.numberOfParts =
            static_cast<std::uint32_t>(m_channels.getCountOfChannelsWithState(ITransferChannel::STATE_COMPLETED));
    }
    // This form of the call has no reply and is tried a second time even after a refusal, unlike
    // the one in initialize.
    if (sendRestRequest<CRestApiMultiPartUploadComplete>(request) != DT_SUCCESS)
    {
        MP_LOG_ERROR("Error calling multipart complete REST API!");
        return false;
    }
    return true;
}

void CUploadFileMultiPart::onCancel()
{
    if (!hasGroup())
        return;
    CRestApiMultiPartUploadAbort::RequestDetails request;
    request.fileId = m_fileDesc.uid;
    bucketCredentials(request.bucketId, request.bucketToken);
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        request.uploadId = m_uploadId;
    }
    // Best effort: the outcome does not change the local cancel.
    sendRestRequest<CRestApiMultiPartUploadAbort>(request);
}

} // namespace bm_transfers
