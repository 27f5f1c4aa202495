#pragma once

#include "bm-mac/Bremmel-CEF/Bridge/messages/CMessageHandlerBase.h"

#include <Poco/SharedPtr.h>

namespace bm_transfers
{
class CUploadManager;
}

namespace bremmel
{
namespace messages
{

// The uploads' process-message handler. It takes no message of its own; it holds the upload manager
// and, when it goes, leaves the manager with no subscriber, so no event reaches a bridge that is gone.
class CMessageHandlerUploadManager : public CMessageHandlerBase
{
public:
    CMessageHandlerUploadManager();
    ~CMessageHandlerUploadManager() override;

    // Keeps the upload manager.
    void setGlobalObjects(BridgeGlobalObjects& objects) override;

private:
    Poco::SharedPtr<bm_transfers::CUploadManager> m_uploadManager;
};

} // namespace messages
} // namespace bremmel
