/*
 * Keeps buckets, file records, uploads and stored objects in maps behind one mutex. Writers change
 * the maps under the lock, and lookups return copies, so a result stays valid but does not follow
 * later changes. putObject() works out its digests before it takes the lock, then stores the
 * object and updates its file record as one step.
 */
#include "tools/fake-service/ServiceState.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/Timestamp.h>

namespace fake_service
{

void ServiceState::modify(const std::function<void(Data&)>& change)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The callback runs with the mutex held, and std::mutex is not recursive, so it must not call
    // the locking methods of this object. The static helpers take no lock and can be used inside
    // it.
    change(m_data);
}

void ServiceState::addBucket(const Bucket& bucket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.buckets[bucket.id] = bucket;
}

void ServiceState::setBucketStatus(const std::string& bucketId, const std::string& status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.buckets[bucketId].status = status;
}

void ServiceState::addFile(const FileRecord& file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.files[{file.bucketId, file.fileId}] = file;
}

void ServiceState::putObject(const std::string& bucketId, const std::string& fileId, const std::string& bytes,
                             std::uint64_t partSize)
{
    StoredObject object;
    object.bytes = bytes;
    // With 12 bytes and a partSize of 5 the parts hold 5, 5 and 2 bytes, as substr() cuts the last
    // one short. Content of exactly partSize bytes stays a single object.
    if (partSize > 0 && bytes.size() > partSize)
    {
        std::vector<std::string> digests;
        std::uint32_t number = 1;
        for (std::uint64_t offset = 0; offset < bytes.size(); offset += partSize, ++number)
        {
            const std::string piece = bytes.substr(offset, partSize);
            object.parts.push_back(ObjectPart{piece.size(), number, md5Hex(piece)});
            digests.push_back(object.parts.back().eTag);
        }
        object.eTag = multipartETag(digests);
    }
    else
    {
        object.eTag = md5Hex(bytes);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.objects[{bucketId, fileId}] = std::move(object);
    // An existing record is updated in place, so its announced digest, progress and status reports
    // survive the new content.
    FileRecord& file = m_data.files[{bucketId, fileId}];
    file.bucketId = bucketId;
    file.fileId = fileId;
    file.size = bytes.size();
    file.status = "COMPLETED";
}

std::optional<Bucket> ServiceState::bucket(const std::string& bucketId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_data.buckets.find(bucketId);
    if (it == m_data.buckets.end())
        return std::nullopt;
    return it->second;
}

std::optional<FileRecord> ServiceState::file(const std::string& bucketId, const std::string& fileId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_data.files.find({bucketId, fileId});
    if (it == m_data.files.end())
        return std::nullopt;
    return it->second;
}

std::optional<MultipartUpload> ServiceState::upload(const std::string& uploadId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_data.uploads.find(uploadId);
    if (it == m_data.uploads.end())
        return std::nullopt;
    return it->second;
}

std::optional<StoredObject> ServiceState::object(const std::string& bucketId, const std::string& fileId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_data.objects.find({bucketId, fileId});
    if (it == m_data.objects.end())
        return std::nullopt;
    return it->second;
}

std::string ServiceState::md5Hex(const std::string& bytes)
{
    Poco::MD5Engine engine;
    engine.update(bytes.data(), bytes.size());
    return Poco::DigestEngine::digestToHex(engine.digest());
}

std::string ServiceState::multipartETag(const std::vector<std::string>& partMd5Hex)
{
    Poco::MD5Engine engine;
    for (const auto& hex : partMd5Hex)
    {
        // The digest runs over the 16 raw bytes of each part digest, not over its hex text, and
        // depends on the order of the parts. Three parts give a suffix of "-3".
        const Poco::DigestEngine::Digest digest = Poco::DigestEngine::digestFromHex(hex);
        engine.update(digest.data(), digest.size());
    }
    return Poco::DigestEngine::digestToHex(engine.digest()) + "-" + std::to_string(partMd5Hex.size());
}

std::uint64_t ServiceState::nowMs()
{
    return static_cast<std::uint64_t>(Poco::Timestamp().epochMicroseconds() / 1000);
}

} // namespace fake_service
