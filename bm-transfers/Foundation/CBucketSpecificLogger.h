#pragma once

#include <cstdint>
#include <string>

namespace bm_transfers
{

// The prefix that groups, files and channels put in front of their log lines, naming the bucket,
// group, file and channel they belong to. No lock: its owner configures it before other threads log.
class CBucketSpecificLogger
{
public:
    CBucketSpecificLogger() = default;
    CBucketSpecificLogger(const std::string& bucketId, uint32_t groupId, const std::string& fileId, int channelIndex);

    void configure(const std::string& bucketId, uint32_t groupId, const std::string& fileId, int channelIndex);

    // "[bucket[group]: file: channel] "; the file and channel parts only when set, empty without a bucket.
    std::string getMessagePrefix() const;

private:
    std::string m_bucketId;
    uint32_t m_groupId = UINT32_MAX;
    std::string m_fileId;
    int32_t m_channelIndex = -1;
};

} // namespace bm_transfers
