#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fake_service
{

// A bucket as the service keeps it.
struct Bucket
{
    std::string id;
    std::string token;
    std::string status = "EDITING"; // INITIALIZED, EDITING, COMPLETED, EXPIRED, DELETED, ARCHIVED
    std::uint64_t created = 0;      // milliseconds since the epoch
    bool uploadAllowed = true;
};

// A file of a bucket with what the upload-details and status calls told the service.
struct FileRecord
{
    std::string bucketId;
    std::string fileId;
    std::uint64_t size = 0;
    std::string md5Digest; // as announced; empty when none
    std::string status = "INITIALIZED";
    std::uint64_t progress = 0;
    std::string uploadId;                                             // the open multi-part upload, if any
    std::vector<std::pair<std::string, std::uint64_t>> statusReports; // (status word, progress) in order
};

// One part of a multi-part upload: announced, then perhaps received.
struct UploadPart
{
    std::uint32_t number = 0;
    std::uint64_t size = 0;   // as announced
    std::string md5Announced; // hex digest the client announced for the part; empty when none
    bool received = false;
    std::string bytes;
    std::string md5Hex; // of the bytes received
};

struct MultipartUpload
{
    std::string uploadId;
    std::string bucketId;
    std::string fileId;
    std::uint64_t size = 0;
    std::map<std::uint32_t, UploadPart> parts;
};

// The part list of a stored multi-part object, as its manifest gives it.
struct ObjectPart
{
    std::uint64_t size = 0;
    std::uint32_t number = 0;
    std::string eTag; // lowercase hex MD5 of the part
};

// A stored file's content. eTag is the hex MD5, or "<md5 of the part digests>-<part count>" for an
// object stored in parts (then parts is not empty and the object has a manifest).
struct StoredObject
{
    std::string bytes;
    std::string eTag;
    std::vector<ObjectPart> parts;
};

// Everything the double knows. One mutex guards it all; handlers work inside modify().
class ServiceState
{
public:
    struct Data
    {
        std::map<std::string, Bucket> buckets;
        std::map<std::pair<std::string, std::string>, FileRecord> files;     // (bucket id, file id)
        std::map<std::string, MultipartUpload> uploads;                      // by upload id
        std::map<std::pair<std::string, std::string>, StoredObject> objects; // (bucket id, file id)
        std::uint64_t nextId = 1;
        // How a multi-part initialise reply lists the parts asked for: as asked, in reverse, with one
        // part of a number nobody asked for added, or without the last one.
        enum class PartListing
        {
            AS_ASKED,
            REVERSED,
            WITH_EXTRA,
            WITHOUT_LAST
        };
        PartListing partListing = PartListing::AS_ASKED;
        // Smallest size of every part but the last; 0 for none.
        std::uint64_t minPartSize = 0;
    };

    void modify(const std::function<void(Data&)>& change);

    void addBucket(const Bucket& bucket);
    void setBucketStatus(const std::string& bucketId, const std::string& status);
    void addFile(const FileRecord& file);
    // Stores content as one object (eTag = MD5) or, with partSize > 0 and more than one part, as a
    // multi-part object with a manifest.
    void putObject(const std::string& bucketId, const std::string& fileId, const std::string& bytes,
                   std::uint64_t partSize = 0);

    std::optional<Bucket> bucket(const std::string& bucketId) const;
    std::optional<FileRecord> file(const std::string& bucketId, const std::string& fileId) const;
    std::optional<MultipartUpload> upload(const std::string& uploadId) const;
    std::optional<StoredObject> object(const std::string& bucketId, const std::string& fileId) const;

    // MD5 of the bytes as 32 lowercase hex digits.
    static std::string md5Hex(const std::string& bytes);
    // The multi-part ETag of parts with these hex digests.
    static std::string multipartETag(const std::vector<std::string>& partMd5Hex);
    static std::uint64_t nowMs();

private:
    mutable std::mutex m_mutex;
    Data m_data;
};

} // namespace fake_service
