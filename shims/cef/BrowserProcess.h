#pragma once

#include "shims/cef/CefApp.h"
#include "shims/cef/CefClient.h"
#include "shims/cef/Engine.h"

#include <map>
#include <memory>
#include <mutex>

namespace macos_shim
{
class ContentView;
class ContentWindow;
} // namespace macos_shim

namespace cef_shim
{

class BrowserImpl;

// The browser process's side of the framework: the browsers, their frames and hosts, and the calls
// into the application's client that the engine's events lead to. Browser objects are read from any
// thread; the engine and the client's callbacks run on the UI thread only.
class BrowserProcess : public IEngineHost
{
public:
    static BrowserProcess& instance();

    bool start(const CefSettings& settings, CefRefPtr<CefApp> application, std::shared_ptr<IEngine> engine);
    void stop();
    bool running() const;
    std::shared_ptr<IEngine> engine() const;

    // Answers the new browser's id, or 0 when the framework is not running. The browser's window
    // stands where `windowInfo` puts it.
    int createBrowser(CefRefPtr<CefClient> client, const std::string& url, bool popup,
                      const CefWindowInfo& windowInfo = CefWindowInfo());
    CefRefPtr<BrowserImpl> findBrowser(int browserId) const;

    // Posted to the UI thread, then passed to the engine.
    void loadUrl(int browserId, std::int64_t frameId, const std::string& url);
    void executeScript(int browserId, std::int64_t frameId, const std::string& code, const std::string& scriptUrl,
                       int startLine);
    bool sendProcessMessage(int browserId, CefProcessId target, CefRefPtr<CefProcessMessage> message);
    void closeBrowser(int browserId, bool force);

    std::int64_t nextFrameId();

    // IEngineHost
    void browserCreated(int browserId) override;
    void frameAttached(int browserId, std::int64_t frameId, std::int64_t parentId, const std::string& name) override;
    bool beforeBrowse(int browserId, std::int64_t frameId, const std::string& url, bool userGesture,
                      bool isRedirect) override;
    void navigationCommitted(int browserId, std::int64_t frameId, const std::string& url) override;
    void loadEnd(int browserId, std::int64_t frameId, int httpStatusCode) override;
    void loadError(int browserId, std::int64_t frameId, int errorCode, const std::string& errorText,
                   const std::string& failedUrl) override;
    void popupRequested(int openerId, std::int64_t frameId, const std::string& url,
                        const CefPopupFeatures& features) override;
    void processMessage(int browserId, CefRefPtr<CefProcessMessage> message) override;
    void closeRequested(int browserId) override;
    void browserDestroyed(int browserId) override;
    void renderProcessTerminated(int browserId, cef_termination_status_t status) override;
    void jsDialog(int browserId, const std::string& originUrl, cef_jsdialog_type_t type, const std::string& message,
                  const std::string& defaultPrompt, DialogAnswer answer) override;
    void authRequired(int browserId, std::int64_t frameId, bool isProxy, const std::string& host, int port,
                      const std::string& realm, const std::string& scheme, AuthAnswer answer) override;

private:
    BrowserProcess() = default;
    void postToEngine(std::function<void(IEngine&)> call);

    // m_mutex guards every member; it is a leaf lock, never held while the client or engine is called.
    mutable std::mutex m_mutex;
    std::shared_ptr<IEngine> m_engine;
    CefRefPtr<CefApp> m_application;
    std::map<int, CefRefPtr<BrowserImpl>> m_browsers;
    int m_lastBrowserId = 0;
    std::int64_t m_lastFrameId = 0;
};

class FrameImpl : public CefFrame
{
public:
    FrameImpl(int browserId, std::int64_t id, std::int64_t parentId, const std::string& name);

    bool IsValid() override;
    bool IsMain() override { return m_parentId == 0; }
    std::int64_t GetIdentifier() override { return m_id; }
    CefString GetName() override { return m_name; }
    CefString GetURL() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefFrame> GetParent() override;
    void LoadURL(const CefString& url) override;
    void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override;

    void setUrl(const std::string& url);
    void invalidate();

private:
    const int m_browserId;
    const std::int64_t m_id;
    const std::int64_t m_parentId;
    const std::string m_name;
    // m_mutex guards m_url and m_valid.
    std::mutex m_mutex;
    std::string m_url;
    bool m_valid = true;
    IMPLEMENT_REFCOUNTING(FrameImpl);
};

// The host's native handle is the browser's view (a macos_shim::ContentView) in a window of its own,
// placed and sized as the browser's window information asked; tests move and resize it as a user would.
class HostImpl : public CefBrowserHost
{
public:
    HostImpl(int browserId, CefRefPtr<CefClient> client, const CefWindowInfo& windowInfo);
    ~HostImpl() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    CefRefPtr<CefClient> GetClient() override;
    void CloseBrowser(bool forceClose) override;
    CefWindowHandle GetWindowHandle() override;

    // The browser closed: lets go of the client, which may hold the browser in turn.
    void detach();

private:
    const int m_browserId;
    const std::unique_ptr<macos_shim::ContentWindow> m_window;
    const std::unique_ptr<macos_shim::ContentView> m_view;
    // m_mutex guards m_client.
    std::mutex m_mutex;
    CefRefPtr<CefClient> m_client;
    IMPLEMENT_REFCOUNTING(HostImpl);
};

class BrowserImpl : public CefBrowser
{
public:
    BrowserImpl(int id, bool popup, CefRefPtr<CefClient> client, std::int64_t mainFrameId,
                const CefWindowInfo& windowInfo = CefWindowInfo());

    CefRefPtr<CefBrowserHost> GetHost() override { return m_host; }
    int GetIdentifier() override { return m_id; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == m_id; }
    bool IsPopup() override { return m_popup; }
    bool HasDocument() override;
    CefRefPtr<CefFrame> GetMainFrame() override;
    CefRefPtr<CefFrame> GetFrame(std::int64_t identifier) override;
    std::vector<std::int64_t> GetFrameIdentifiers() override;
    bool SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) override;

    // Null once the browser has closed.
    CefRefPtr<CefClient> client();
    CefRefPtr<FrameImpl> frame(std::int64_t identifier);
    void addFrame(CefRefPtr<FrameImpl> frame);
    // The browser closed: its frames become invalid, and it lets go of them and of its client (clients
    // commonly hold their browsers, so the pair would otherwise keep each other alive).
    void detach();
    bool closed();

private:
    const int m_id;
    const bool m_popup;
    const CefRefPtr<HostImpl> m_host;
    const std::int64_t m_mainFrameId;
    // m_mutex guards m_client, m_frames and m_closed.
    std::mutex m_mutex;
    CefRefPtr<CefClient> m_client;
    std::map<std::int64_t, CefRefPtr<FrameImpl>> m_frames;
    bool m_closed = false;
    IMPLEMENT_REFCOUNTING(BrowserImpl);
};

} // namespace cef_shim
