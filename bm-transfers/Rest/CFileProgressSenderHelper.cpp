/*
 * Adds a group's stored bucket id and token to each progress report and passes it to the shared
 * sender; registerGroup has to come first, or both are empty.
 */
#include "bm-transfers/Rest/CFileProgressSenderHelper.h"

#include "bm-transfers/Rest/CFileProgressSender.h"

namespace bm_transfers
{

CFileProgressSenderHelper::CFileProgressSenderHelper(Poco::SharedPtr<CFileProgressSender>& sender) : m_sender(sender) {}

void CFileProgressSenderHelper::registerGroup(std::string& bucketId, std::string& token)
{
    m_bucketId = bucketId;
    m_token = token;
}

void CFileProgressSenderHelper::reportProgress(std::string& fileId, unsigned long long progress)
{
    // Without a sender, reports are silently dropped.
    if (m_sender)
        m_sender->reportProgress(fileId, m_bucketId, m_token, progress);
}

} // namespace bm_transfers
