#pragma once

#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Managers/CUploadManager.h"
#include "shims/cef/CefBrowser.h"

#include <Poco/SharedPtr.h>

#include <memory>

namespace bremmel
{

class IPlatformInit;
class IUserNotificationHandler;
class IWebAppLifeCycleCallback;

// What the browser client hands to every page-bridge handler once the main browser exists.
struct BridgeGlobalObjects
{
    // The main browser; handlers keep their own reference.
    CefRefPtr<CefBrowser> browser;
    // Not owned: the browser client.
    IWebAppLifeCycleCallback* webAppLifeCycleCallback = nullptr;
    Poco::SharedPtr<bm_transfers::CUploadManager> uploadManager;
    Poco::SharedPtr<bm_transfers::CDownloadManager> downloadManager;
    std::shared_ptr<IPlatformInit> platformInit;
    std::shared_ptr<IUserNotificationHandler> userNotificationHandler;
};

} // namespace bremmel
