#pragma once

#include "shims/cef/Engine.h"
#include "shims/cef/EngineOptions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace Json
{
class Value;
}

namespace cef_shim
{

class DevToolsPipe;

// The engine that drives a real Chromium as a child process over its debugging pipe. Each browser is
// one page target, attached as a flattened session; sub-frames of other sites are sessions of their
// own. The pipe's threads post every message to the UI queue, where all of this engine's state lives.
// The page's side of the message router is a script added to every new document: it defines the
// bridge functions and reaches native code through one binding; a call becomes the router's process
// message only after the calling document's own origin (read in that document) matches the frame's
// committed address. A Chromium that ends or stops answering is reported to every browser as an ended
// renderer, with the reason written to the browser log file.
class ChromiumEngine : public IEngine, public std::enable_shared_from_this<ChromiumEngine>
{
public:
    explicit ChromiumEngine(EngineOptions options);
    ~ChromiumEngine() override;

    // The running engine, between CefInitialize and CefShutdown; null otherwise.
    static std::shared_ptr<ChromiumEngine> instance();
    // Why the last Chromium could not start or ended early; empty if none did.
    static std::string lastError();
    // The Chromium program the options name, if it can be run; empty otherwise.
    static std::string findChromium(const EngineOptions& options);

    // The child's process id while it runs; -1 otherwise.
    int childPid() const;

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
    using Reply = std::function<void(const Json::Value& result, const std::string& error)>;
    struct Browser;
    struct Session;
    struct Context;

    void post(std::function<void(ChromiumEngine&)> step);
    void command(const std::string& sessionId, const std::string& method, const Json::Value& params,
                 Reply reply = nullptr);
    void commandOverdue(int id);
    void received(const std::string& text);
    void pipeClosed();
    void fail(const std::string& reason);
    void writeLog(const std::string& line) const;

    void event(const std::string& sessionId, const std::string& method, const Json::Value& params);
    void targetCreated(int browserId, const std::string& targetId);
    void setUpSession(const std::string& sessionId, int browserId, const std::string& targetId, bool page);
    std::int64_t frameFor(Browser& browser, const std::string& cdpFrameId);
    void requestPaused(const std::string& sessionId, const Json::Value& params);
    void authRequired(const std::string& sessionId, const Json::Value& params);
    void loadFailed(Browser& browser, const std::string& cdpFrameId, const std::string& loaderId,
                    const std::string& errorText, const std::string& url);
    void contextCreated(const std::string& sessionId, const Json::Value& context);
    void releaseContext(int contextId);
    void releaseSessionContexts(const std::string& sessionId);
    void bindingCalled(const std::string& sessionId, const Json::Value& params);
    void deliverQuery(int contextId, const std::string& function, int requestId, const std::string& request,
                      bool persistent, const std::string& origin);
    void answerPage(int contextId, int requestId, bool success, const std::string& response, int errorCode,
                    const std::string& errorMessage);
    void sendCancel(int browserId, int contextId, const std::string& function, int requestId);
    void finishDestroy(int browserId);
    Browser* browserOfSession(const std::string& sessionId);

    const EngineOptions m_options;
    IEngineHost* m_host = nullptr;
    bool m_running = false;
    bool m_dead = false;
    std::string m_temporaryProfile;
    std::string m_logFile;
    std::unique_ptr<DevToolsPipe> m_pipe;

    // UI thread only, from here on.
    struct Pending;
    int m_lastCommandId = 0;
    std::map<int, std::unique_ptr<Pending>> m_pending;
    std::map<int, std::unique_ptr<Browser>> m_browsers;
    std::map<std::string, std::unique_ptr<Session>> m_sessions;
    std::map<int, std::unique_ptr<Context>> m_contexts;
    int m_lastContextId = 0;
};

} // namespace cef_shim
