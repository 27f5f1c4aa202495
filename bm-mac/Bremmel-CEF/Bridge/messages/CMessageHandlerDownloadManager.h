#pragma once

#include "bm-mac/Bremmel-CEF/Bridge/messages/CMessageHandlerBase.h"

#include <Poco/SharedPtr.h>

class CefBrowser;

namespace bm_transfers
{
class CDownloadManager;
}

namespace bremmel
{
namespace messages
{

// The downloads' process-message handler. It takes no message of its own; it holds the main browser
// and the download manager until it goes.
class CMessageHandlerDownloadManager : public CMessageHandlerBase
{
public:
    CMessageHandlerDownloadManager();
    ~CMessageHandlerDownloadManager() override;

    // Keeps the browser and the download manager.
    void setGlobalObjects(BridgeGlobalObjects& objects) override;

private:
    Poco::SharedPtr<bm_transfers::CDownloadManager> m_downloadManager;
    CefRefPtr<CefBrowser> m_browser;
};

} // namespace messages
} // namespace bremmel
