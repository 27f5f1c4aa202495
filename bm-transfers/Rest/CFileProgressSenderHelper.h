#pragma once

#include <Poco/SharedPtr.h>

#include <string>

namespace bm_transfers
{

class CFileProgressSender;

// An upload group's view of the shared progress sender: remembers the group's bucket id and token.
class CFileProgressSenderHelper
{
public:
    explicit CFileProgressSenderHelper(Poco::SharedPtr<CFileProgressSender>& sender);

    void registerGroup(std::string& bucketId, std::string& token);
    void reportProgress(std::string& fileId, unsigned long long progress);

private:
    Poco::SharedPtr<CFileProgressSender> m_sender;
    std::string m_bucketId;
    std::string m_token;
};

} // namespace bm_transfers
