/*
 * Builds the bracketed prefix that ties a log line to its bucket, group, file and channel.
 */
#include "bm-transfers/Foundation/CBucketSpecificLogger.h"

namespace bm_transfers
{

CBucketSpecificLogger::CBucketSpecificLogger(const std::string& bucketId, uint32_t groupId, const std::string& fileId,
                                             int channelIndex)
    : m_bucketId(bucketId), m_groupId(groupId), m_fileId(fileId), m_channelIndex(channelIndex)
{
}

void CBucketSpecificLogger::configure(const std::string& bucketId, uint32_t groupId, const std::string& fileId,
                                      int channelIndex)
{
    m_bucketId = bucketId;
    m_groupId = groupId;
    m_fileId = fileId;
    m_channelIndex = channelIndex;
}

std::string CBucketSpecificLogger::getMessagePrefix() const
{
    if (m_bucketId.empty())
        return std::string();
    // Bucket "b1", group 7, file "f2" and channel 3 give "[b1[7]: f2: 3] "; without the file it is
    // "[b1[7]: 3] ".
    std::string prefix = "[" + m_bucketId + "[" + std::to_string(m_groupId) + "]";
    if (!m_fileId.empty())
        prefix += ": " + m_fileId;
    // Channel 0 is a real channel, so only -1 stands for none.
    if (m_channelIndex != -1)
        prefix += ": " + std::to_string(m_channelIndex);
    prefix += "] ";
    return prefix;
}

} // namespace bm_transfers
