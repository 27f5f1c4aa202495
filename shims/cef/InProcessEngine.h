#pragma once

#include "shims/cef/CefApp.h"
#include "shims/cef/Engine.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace cef_shim
{

// The engine for tests: deterministic and in process. Every event it reports is a UI task of its own;
// its "renderer" is the render-process handler of an application object (the browser's own unless a
// test sets another), called on the same UI queue. A navigation asks OnBeforeBrowse, commits, makes the
// new document's script context and then ends in OnLoadEnd, or in OnLoadError as a test scripted it.
// Scripts native code sends are recorded, not run; PageDriver plays the page.
class InProcessEngine : public IEngine, public std::enable_shared_from_this<InProcessEngine>
{
public:
    // The running engine, between CefInitialize and CefShutdown; null otherwise.
    static std::shared_ptr<InProcessEngine> instance();
    // Makes the next CefInitialize fail, as a framework that cannot start would.
    static void failNextStart();
    // Whether CefQuitMessageLoop was called since the last CefShutdown.
    static bool quitRequested();

    struct LoadOutcome
    {
        int errorCode = 0; // 0: the load succeeds
        std::string errorText;
        int httpStatusCode = 200;
    };
    // Loads of addresses that begin with `urlPrefix` end so (the longest prefix wins); others succeed.
    // A certificate error (ERR_CERT_*) ends the load only while the settings do not ignore them.
    void scriptLoad(const std::string& urlPrefix, LoadOutcome outcome);

    struct ExecutedScript
    {
        int browserId;
        std::int64_t frameId;
        std::string code;
        std::string scriptUrl;
        int startLine;
    };
    std::vector<ExecutedScript> executedScripts() const;
    void clearExecutedScripts();

    // The application object whose render-process handler plays the renderer; set it before the first
    // browser is created.
    void setRendererApp(CefRefPtr<CefApp> application);
    // While withheld, a browser whose close went on stays open and OnBeforeClose does not come.
    void withholdBeforeClose(bool withhold);
    // Browsers whose OnBeforeClose is withheld now.
    std::vector<int> withheldCloses() const;

    // The current document's script context of a frame, or null (no committed document yet).
    CefRefPtr<CefV8Context> context(int browserId, std::int64_t frameId) const;
    // Page actions: a sub-frame (answers its id), a page-started navigation, a window.open.
    std::int64_t attachFrame(int browserId, std::int64_t parentId, const std::string& name, const std::string& url);
    void navigateFromPage(int browserId, std::int64_t frameId, const std::string& url);
    void openPopup(int browserId, std::int64_t frameId, const std::string& url, const CefPopupFeatures& features);
    // The renderer of the browser ends: its contexts are gone without notice, the client is told.
    void terminateRenderProcess(int browserId, cef_termination_status_t status);

    // IEngine
    bool start(const CefSettings& settings, CefRefPtr<CefApp> application, IEngineHost& host) override;
    void stop() override;
    void createBrowser(int browserId, std::int64_t mainFrameId, const std::string& url, bool popup) override;
    void navigate(int browserId, std::int64_t frameId, const std::string& url) override;
    void executeScript(int browserId, std::int64_t frameId, const std::string& code, const std::string& scriptUrl,
                       int startLine) override;
    void sendProcessMessage(int browserId, CefProcessId target, CefRefPtr<CefProcessMessage> message) override;
    void closeBrowser(int browserId, bool force) override;
    void destroyBrowser(int browserId) override;

private:
    void post(std::function<void(InProcessEngine&, IEngineHost&)> step);
    void startNavigation(int browserId, std::int64_t frameId, const std::string& url, bool userGesture);
    void releaseContext(int browserId, std::int64_t frameId, bool notify);
    CefRefPtr<CefRenderProcessHandler> renderer() const;
    LoadOutcome outcomeFor(const std::string& url) const;

    // m_mutex guards every member below; a leaf lock, never held while a handler is called.
    mutable std::mutex m_mutex;
    IEngineHost* m_host = nullptr;
    bool m_running = false;
    bool m_ignoreCertificateErrors = false;
    CefRefPtr<CefApp> m_browserApp;
    CefRefPtr<CefApp> m_rendererApp;
    bool m_webKitInitialized = false;
    std::map<std::string, LoadOutcome> m_outcomes;
    std::vector<ExecutedScript> m_scripts;
    bool m_withholdBeforeClose = false;
    std::set<int> m_browsers;
    std::set<int> m_withheld;
    // The current document's context per (browser, frame).
    std::map<std::pair<int, std::int64_t>, CefRefPtr<CefV8Context>> m_contexts;
};

} // namespace cef_shim
