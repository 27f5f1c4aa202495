#pragma once

#include "shims/cef/CefRefPtr.h"
#include "shims/cef/CefTypes.h"

#include <cstdint>
#include <functional>
#include <string>

class CefApp;
class CefProcessMessage;

namespace cef_shim
{

// What the engine reports back. Each call arrives on the UI thread as a task of its own, never inside
// the IEngine call that caused it: an engine in another process answers whenever its messages come.
class IEngineHost
{
public:
    virtual ~IEngineHost() = default;

    virtual void browserCreated(int browserId) = 0;
    virtual void frameAttached(int browserId, std::int64_t frameId, std::int64_t parentId, const std::string& name) = 0;
    // A frame is about to navigate; answers whether it may.
    virtual bool beforeBrowse(int browserId, std::int64_t frameId, const std::string& url, bool userGesture,
                              bool isRedirect) = 0;
    virtual void navigationCommitted(int browserId, std::int64_t frameId, const std::string& url) = 0;
    virtual void loadEnd(int browserId, std::int64_t frameId, int httpStatusCode) = 0;
    virtual void loadError(int browserId, std::int64_t frameId, int errorCode, const std::string& errorText,
                           const std::string& failedUrl) = 0;
    // The page asks for a new window.
    virtual void popupRequested(int openerId, std::int64_t frameId, const std::string& url,
                                const CefPopupFeatures& features) = 0;
    // A message the renderer sent to the browser process.
    virtual void processMessage(int browserId, CefRefPtr<CefProcessMessage> message) = 0;
    // The window is to close (after the page's unload handlers, unless forced).
    virtual void closeRequested(int browserId) = 0;
    virtual void browserDestroyed(int browserId) = 0;
    virtual void renderProcessTerminated(int browserId, cef_termination_status_t status) = 0;

    // The page opened a dialog; `answer` (once, from any thread) closes it. An answer never given is
    // given as a dismissal when the host lets go of it.
    using DialogAnswer = std::function<void(bool accept, const std::string& userInput)>;
    virtual void jsDialog(int browserId, const std::string& originUrl, cef_jsdialog_type_t type,
                          const std::string& message, const std::string& defaultPrompt, DialogAnswer answer) = 0;
    // A server or proxy asks for credentials for a load of that frame; `answer` (once, from any thread)
    // gives them or, with `provide` false, cancels the request. Never given: cancelled.
    using AuthAnswer = std::function<void(bool provide, const std::string& username, const std::string& password)>;
    virtual void authRequired(int browserId, std::int64_t frameId, bool isProxy, const std::string& host, int port,
                              const std::string& realm, const std::string& scheme, AuthAnswer answer) = 0;
};

// One browser engine behind the layer. The layer calls it on the UI thread only; every call returns at
// once, and what follows arrives through IEngineHost. Scripts are sent to the page, not run in the
// caller; messages for the renderer are copies.
class IEngine
{
public:
    virtual ~IEngine() = default;

    virtual bool start(const CefSettings& settings, CefRefPtr<CefApp> application, IEngineHost& host) = 0;
    // Drops every browser without callbacks.
    virtual void stop() = 0;

    virtual void createBrowser(int browserId, std::int64_t mainFrameId, const std::string& url, bool popup) = 0;
    virtual void navigate(int browserId, std::int64_t frameId, const std::string& url) = 0;
    virtual void executeScript(int browserId, std::int64_t frameId, const std::string& code,
                               const std::string& scriptUrl, int startLine) = 0;
    // A message for the other side of that browser (PID_RENDERER from the browser process; PID_BROWSER
    // from native code that runs in a renderer).
    virtual void sendProcessMessage(int browserId, CefProcessId target, CefRefPtr<CefProcessMessage> message) = 0;
    virtual void closeBrowser(int browserId, bool force) = 0;
    // The close went on (DoClose answered false): the window goes, then browserDestroyed.
    virtual void destroyBrowser(int browserId) = 0;
};

} // namespace cef_shim
