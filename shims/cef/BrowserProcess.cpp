/*
 * Connects a client written against CEF interfaces to a replaceable browser engine. Calls from the
 * client side (load, script, message, close) are posted as UI-thread tasks to the engine; the
 * engine's events come back through methods that look the browser up by id and call the matching
 * client handler. start() must succeed before browsers can be created, and stop() or
 * browserDestroyed() detaches them. m_mutex guards the engine, the browser map and the id
 * counters, and is released before a handler runs, so handlers may call back in. Frames and hosts
 * keep just the browser's id and look it up when needed.
 */
#include "shims/cef/BrowserProcess.h"

#include "shims/cef/CefTask.h"
#include "shims/macos/ContentView.h"

#include <atomic>
#include <cstdint>

namespace cef_shim
{

namespace
{

// Stands for the client of a browser that has just closed: every handler is the default.
class NoClient : public CefClient
{
    IMPLEMENT_REFCOUNTING(NoClient);
};

CefRefPtr<CefClient> clientOf(const CefRefPtr<BrowserImpl>& browser)
{
    CefRefPtr<CefClient> client = browser->client();
    return client ? client : CefRefPtr<CefClient>(new NoClient());
}

// Answers a page's dialog once; a callback let go of unanswered dismisses it, so the page never waits
// on a dialog nobody shows.
class DialogCallback : public CefJSDialogCallback
{
public:
    explicit DialogCallback(IEngineHost::DialogAnswer answer) : m_answer(std::move(answer)) {}
    // Runs when the last reference goes. If Continue() was called before, the flag makes this a
    // no-op.
    ~DialogCallback() override { Continue(false, CefString()); }

    void Continue(bool success, const CefString& userInput) override
    {
        // exchange() returns the former value, so only the first caller sees false and answers,
        // even when two threads arrive together.
        if (!m_answered.exchange(true))
            m_answer(success, userInput.ToString());
    }

private:
    const IEngineHost::DialogAnswer m_answer;
    std::atomic<bool> m_answered{false};
    IMPLEMENT_REFCOUNTING(DialogCallback);
};

// Gives credentials once, or cancels; let go of unanswered, it cancels.
class AuthCallback : public CefAuthCallback
{
public:
    explicit AuthCallback(IEngineHost::AuthAnswer answer) : m_answer(std::move(answer)) {}
    // The same pattern as for dialogs: Continue() and Cancel() share one flag, and whichever comes
    // first decides.
    ~AuthCallback() override { Cancel(); }

    void Continue(const CefString& username, const CefString& password) override
    {
        if (!m_answered.exchange(true))
            m_answer(true, username.ToString(), password.ToString());
    }
    void Cancel() override
    {
        if (!m_answered.exchange(true))
            m_answer(false, std::string(), std::string());
    }

private:
    const IEngineHost::AuthAnswer m_answer;
    std::atomic<bool> m_answered{false};
    IMPLEMENT_REFCOUNTING(AuthCallback);
};

} // namespace

BrowserProcess& BrowserProcess::instance()
{
    // Never destroyed: tasks and callbacks that outlive the statics may still ask for it.
    static BrowserProcess* process = new BrowserProcess();
    return *process;
}

bool BrowserProcess::start(const CefSettings& settings, CefRefPtr<CefApp> application, std::shared_ptr<IEngine> engine)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_engine)
            return false;
    }
    // Called without m_mutex held, because the engine gets this object and may call into it while
    // starting. The engine is stored only after it has started, so a failed start leaves the
    // process not running.
    if (!engine || !engine->start(settings, application, *this))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_engine = std::move(engine);
    m_application = application;
    return true;
}

void BrowserProcess::stop()
{
    std::shared_ptr<IEngine> engine;
    std::map<int, CefRefPtr<BrowserImpl>> browsers;
    CefRefPtr<CefApp> application;
    {
        // The state is moved out under the lock and torn down after it, so that the engine and the
        // clients can call back without a deadlock. From here on running() is false, new browsers
        // are refused and tasks already posted find no engine.
        std::lock_guard<std::mutex> lock(m_mutex);
        engine.swap(m_engine);
        browsers.swap(m_browsers);
        application = m_application;
        m_application = nullptr;
    }
    if (engine)
        engine->stop();
    // Browsers the engine did not report as destroyed lose their client and frames here.
    // OnBeforeClose is not called for these, as they have already left the map.
    for (auto& entry : browsers)
        entry.second->detach();
}

bool BrowserProcess::running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engine != nullptr;
}

std::shared_ptr<IEngine> BrowserProcess::engine() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_engine;
}

std::int64_t BrowserProcess::nextFrameId()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ++m_lastFrameId;
}

int BrowserProcess::createBrowser(CefRefPtr<CefClient> client, const std::string& url, bool popup,
                                  const CefWindowInfo& windowInfo)
{
    CefRefPtr<BrowserImpl> browser;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_engine || !client)
            return 0;
        // The counters are raised directly, since nextFrameId() would lock m_mutex a second time.
        // Frame ids come from one counter for all browsers, so two browsers never share one.
        const int id = ++m_lastBrowserId;
        browser = new BrowserImpl(id, popup, client, ++m_lastFrameId, windowInfo);
        // Registered before the engine is told, so that every event the engine sends for this id
        // finds its browser. The id returned means that creation was queued, not that it has
        // finished; 0 means no engine or no client.
        m_browsers[id] = browser;
    }
    const int id = browser->GetIdentifier();
    const std::int64_t mainFrameId = browser->GetMainFrame()->GetIdentifier();
    postToEngine([=](IEngine& engine) { engine.createBrowser(id, mainFrameId, url, popup); });
    return id;
}

CefRefPtr<BrowserImpl> BrowserProcess::findBrowser(int browserId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_browsers.find(browserId);
    return it == m_browsers.end() ? nullptr : it->second;
}

void BrowserProcess::postToEngine(std::function<void(IEngine&)> call)
{
    // Always a task of its own, also on the UI thread: the engine never runs inside its caller.
    CefPostTask(TID_UI, [this, call] {
        // The engine is looked up when the task runs, not when it is posted, so calls left over
        // after stop() are dropped. The shared pointer keeps the engine alive for the length of
        // the call.
        if (const std::shared_ptr<IEngine> current = engine())
            call(*current);
    });
}

void BrowserProcess::loadUrl(int browserId, std::int64_t frameId, const std::string& url)
{
    postToEngine([=](IEngine& engine) { engine.navigate(browserId, frameId, url); });
}

void BrowserProcess::executeScript(int browserId, std::int64_t frameId, const std::string& code,
                                   const std::string& scriptUrl, int startLine)
{
    postToEngine([=](IEngine& engine) { engine.executeScript(browserId, frameId, code, scriptUrl, startLine); });
}

bool BrowserProcess::sendProcessMessage(int browserId, CefProcessId target, CefRefPtr<CefProcessMessage> message)
{
    if (!message || !running())
        return false;
    // The engine gets the message later, in a task, so it is copied now and the caller may go on
    // using its own. The result true means queued, not delivered.
    CefRefPtr<CefProcessMessage> copy = message->Copy();
    postToEngine([=](IEngine& engine) { engine.sendProcessMessage(browserId, target, copy); });
    return true;
}

void BrowserProcess::closeBrowser(int browserId, bool force)
{
    postToEngine([=](IEngine& engine) { engine.closeBrowser(browserId, force); });
}

void BrowserProcess::browserCreated(int browserId)
{
    CefRefPtr<BrowserImpl> browser = findBrowser(browserId);
    if (!browser)
        return;
    if (CefRefPtr<CefLifeSpanHandler> handler = clientOf(browser)->GetLifeSpanHandler())
        handler->OnAfterCreated(browser.get());
}

void BrowserProcess::frameAttached(int browserId, std::int64_t frameId, std::int64_t parentId, const std::string& name)
{
    if (CefRefPtr<BrowserImpl> browser = findBrowser(browserId))
        browser->addFrame(new FrameImpl(browserId, frameId, parentId, name));
}

// Returns whether the navigation may go on, the reverse of OnBeforeBrowse(), where true cancels
// it. An unknown browser or frame refuses; a client without a request handler allows.
bool BrowserProcess::beforeBrowse(int browserId, std::int64_t frameId, const std::string& url, bool userGesture,
                                  bool isRedirect)
{
    CefRefPtr<BrowserImpl> browser = findBrowser(browserId);
    CefRefPtr<FrameImpl> frame = browser ? browser->frame(frameId) : nullptr;
    if (!frame)
        return false;
    CefRefPtr<CefRequestHandler> handler = clientOf(browser)->GetRequestHandler();
    if (!handler)
        return true;
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(url);
    return !handler->OnBeforeBrowse(browser.get(), frame.get(), request, userGesture, isRedirect);
}

void BrowserProcess::navigationCommitted(int browserId, std::int64_t frameId, const std::string& url)
{
    CefRefPtr<BrowserImpl> browser = findBrowser(browserId);
    // The URL a frame reports changes only here, on commit: after LoadURL(), GetURL() still gives
    // the old address until the engine has reported the new one.
    if (CefRefPtr<FrameImpl> frame = browser ? browser->frame(frameId) : nullptr)
        frame->setUrl(url);
}

void BrowserProcess::loadEnd(int browserId, std::int64_t frameId, int httpStatusCode)
{
    CefRefPtr<BrowserImpl> browser = findBrowser(browserId);
    CefRefPtr<FrameImpl> frame = browser ? browser->frame(frameId) : nullptr;
    if (!frame)
        return;
    if (CefRefPtr<CefLoadHandler> handler = clientOf(browser)->GetLoadHandler())
        handler->OnLoadEnd(browser.get(), frame.get(), httpStatusCode);
}

void BrowserProcess::loadError(int browserId, std::int64_t frameId, int errorCode, const std::string& errorText,
                               const std::string& failedUrl)
{
    CefRefPtr<BrowserImpl> browser = findBrowser(browserId);
    CefRefPtr<FrameImpl> frame = browser ? browser->frame(frameId) : nullptr;
    if (!frame)
        return;
    if (CefRefPtr<CefLoadHandler> handler = clientOf(browser)->GetLoadHandler())
        handler->OnLoadError(browser.get(), frame.get(), static_cast<cef_errorcode_t>(errorCode), errorText, failedUrl);
}

void BrowserProcess::popupRequested(int openerId, std::int64_t frameId, const std::string& url,
                                    const CefPopupFeatures& features)
{
    CefRefPtr<BrowserImpl> opener = findBrowser(openerId);
    CefRefPtr<FrameImpl> frame = opener ? opener->frame(frameId) : nullptr;
    if (!frame)
        return;
    // Taken directly and not through clientOf(), as a browser that has closed must not open
    // popups.
    CefRefPtr<CefClient> client = opener->client();
    if (!client)
        return;
    CefWindowInfo windowInfo;
    if (CefRefPtr<CefLifeSpanHandler> handler = client->GetLifeSpanHandler())
    {
        CefBrowserSettings settings;
        bool noJavascriptAccess = false;
        // True from the handler cancels the popup. Otherwise it may have changed windowInfo and
        // client, which are passed by reference; that is why client is checked again before the
        // browser is created.
        if (handler->OnBeforePopup(opener.get(), frame.get(), url, CefString(), WOD_NEW_POPUP, true, features,
                                   windowInfo, client, settings, &noJavascriptAccess))
            return;
    }
    if (client)
        createBrowser(client, url, true, windowInfo);
}

void BrowserProcess::processMessage(int browserId, CefRefPtr<CefProcessMessage> message)
{
    CefRefPtr<BrowserImpl> browser = findBrowser(browserId);
    if (!browser || browser->closed())
        return;
    clientOf(browser)->OnProcessMessageReceived(browser.get(), PID_RENDERER, message);
}

void BrowserProcess::closeRequested(int browserId)
{
    CefRefPtr<BrowserImpl> browser = findBrowser(browserId);
    if (!browser)
        return;
    CefRefPtr<CefLifeSpanHandler> handler = clientOf(browser)->GetLifeSpanHandler();
    // DoClose() returning true means that the client takes over the closing, so the engine is told
    // nothing. Otherwise destruction is posted, and the browser stays registered until
    // browserDestroyed() arrives.
    if (handler && handler->DoClose(browser.get()))
        return;
    postToEngine([browserId](IEngine& engine) { engine.destroyBrowser(browserId); });
}

void BrowserProcess::browserDestroyed(int browserId)
{
    CefRefPtr<BrowserImpl> browser = findBrowser(browserId);
    if (!browser)
        return;
    // OnBeforeClose runs while the browser is still in the map and has its client and frames, so
    // the handler can use it a last time. Erasing and detaching come after.
    if (CefRefPtr<CefLifeSpanHandler> handler = clientOf(browser)->GetLifeSpanHandler())
        handler->OnBeforeClose(browser.get());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_browsers.erase(browserId);
    }
    browser->detach();
}

void BrowserProcess::renderProcessTerminated(int browserId, cef_termination_status_t status)
{
    CefRefPtr<BrowserImpl> browser = findBrowser(browserId);
    if (!browser)
        return;
    if (CefRefPtr<CefRequestHandler> handler = clientOf(browser)->GetRequestHandler())
        handler->OnRenderProcessTerminated(browser.get(), status);
}

void BrowserProcess::jsDialog(int browserId, const std::string& originUrl, cef_jsdialog_type_t type,
                              const std::string& message, const std::string& defaultPrompt, DialogAnswer answer)
{
    // Wrapped before the first check, so that each early return releases the callback and its
    // destructor gives the page its answer.
    CefRefPtr<CefJSDialogCallback> callback = new DialogCallback(std::move(answer));
    CefRefPtr<BrowserImpl> browser = findBrowser(browserId);
    if (!browser || browser->closed())
        return;
    CefRefPtr<CefJSDialogHandler> handler = clientOf(browser)->GetJSDialogHandler();
    bool suppress = false;
    // True means that the handler has taken the dialog and will answer through the callback,
    // perhaps later; whoever drops the last reference unanswered dismisses it.
    if (handler && handler->OnJSDialog(browser.get(), originUrl, type, message, defaultPrompt, callback, suppress))
        return;
    // No dialog of the framework's own here: the page sees it dismissed (suppressed or not).
    callback->Continue(false, CefString());
}

void BrowserProcess::authRequired(int browserId, std::int64_t frameId, bool isProxy, const std::string& host, int port,
                                  const std::string& realm, const std::string& scheme, AuthAnswer answer)
{
    // Wrapped first for the same reason as in jsDialog(): a return for an unknown frame cancels
    // the request instead of leaving it open.
    CefRefPtr<CefAuthCallback> callback = new AuthCallback(std::move(answer));
    CefRefPtr<BrowserImpl> browser = findBrowser(browserId);
    CefRefPtr<FrameImpl> frame = browser ? browser->frame(frameId) : nullptr;
    if (!frame)
        return;
    CefRefPtr<CefRequestHandler> handler = clientOf(browser)->GetRequestHandler();
    if (handler &&
        handler->GetAuthCredentials(browser.get(), frame.get(), isProxy, host, port, realm, scheme, callback))
        return;
    callback->Cancel();
}

FrameImpl::FrameImpl(int browserId, std::int64_t id, std::int64_t parentId, const std::string& name)
    : m_browserId(browserId), m_id(id), m_parentId(parentId), m_name(name)
{}

bool FrameImpl::IsValid()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_valid;
}

CefString FrameImpl::GetURL()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_url;
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser()
{
    // Null once the browser has left the map. Holding the id instead of a reference also avoids a
    // cycle, since the browser owns its frames.
    return BrowserProcess::instance().findBrowser(m_browserId).get();
}

CefRefPtr<CefFrame> FrameImpl::GetParent()
{
    CefRefPtr<BrowserImpl> browser = BrowserProcess::instance().findBrowser(m_browserId);
    // The parent id 0 marks the main frame, which has no parent.
    return m_parentId != 0 && browser ? browser->GetFrame(m_parentId) : nullptr;
}

void FrameImpl::LoadURL(const CefString& url)
{
    // An invalidated frame belongs to a detached browser, so the call is dropped without notice to
    // the caller.
    if (IsValid())
        BrowserProcess::instance().loadUrl(m_browserId, m_id, url.ToString());
}

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine)
{
    if (IsValid())
        BrowserProcess::instance().executeScript(m_browserId, m_id, code.ToString(), scriptUrl.ToString(), startLine);
}

void FrameImpl::setUrl(const std::string& url)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_url = url;
}

void FrameImpl::invalidate()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_valid = false;
}

// The view fills the window from its own origin, whatever the window's position: x=50, y=40, 800
// by 600 gives a view at 0,0 of 800 by 600. Its initialiser reads m_window, and members are
// initialised in declaration order, so m_window must be declared first.
HostImpl::HostImpl(int browserId, CefRefPtr<CefClient> client, const CefWindowInfo& windowInfo)
    : m_browserId(browserId), m_window(new macos_shim::ContentWindow(macos_shim::FrameRect{
                                  static_cast<double>(windowInfo.x), static_cast<double>(windowInfo.y),
                                  static_cast<double>(windowInfo.width), static_cast<double>(windowInfo.height)})),
      m_view(new macos_shim::ContentView(
          macos_shim::FrameRect{0, 0, static_cast<double>(windowInfo.width), static_cast<double>(windowInfo.height)},
          m_window.get())),
      m_client(client)
{}

HostImpl::~HostImpl() = default;

CefRefPtr<CefClient> HostImpl::GetClient()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client;
}

void HostImpl::detach()
{
    // Declared before the lock and so destroyed after it: if this was the last reference, the
    // client's destructor runs with m_mutex free.
    CefRefPtr<CefClient> client;
    std::lock_guard<std::mutex> lock(m_mutex);
    client.swap(m_client);
}

CefRefPtr<CefBrowser> HostImpl::GetBrowser()
{
    return BrowserProcess::instance().findBrowser(m_browserId).get();
}

void HostImpl::CloseBrowser(bool forceClose)
{
    BrowserProcess::instance().closeBrowser(m_browserId, forceClose);
}

CefWindowHandle HostImpl::GetWindowHandle()
{
    // The view still belongs to this host, so the handle must not be used after the host has gone.
    return m_view.get();
}

// Both the browser and its host hold the client. A client that keeps its browser would form a
// reference cycle with them, which detach() breaks on both sides.
BrowserImpl::BrowserImpl(int id, bool popup, CefRefPtr<CefClient> client, std::int64_t mainFrameId,
                         const CefWindowInfo& windowInfo)
    : m_id(id), m_popup(popup), m_host(new HostImpl(id, client, windowInfo)), m_mainFrameId(mainFrameId),
      m_client(client)
{
    m_frames[mainFrameId] = new FrameImpl(id, mainFrameId, 0, std::string());
}

bool BrowserImpl::HasDocument()
{
    CefRefPtr<CefFrame> main = GetMainFrame();
    // The main frame's URL is empty until the first navigation commits, and detach() removes the
    // frame, so both cases answer false.
    return main && !main->GetURL().empty();
}

CefRefPtr<CefFrame> BrowserImpl::GetMainFrame()
{
    return GetFrame(m_mainFrameId);
}

CefRefPtr<CefFrame> BrowserImpl::GetFrame(std::int64_t identifier)
{
    return frame(identifier).get();
}

CefRefPtr<FrameImpl> BrowserImpl::frame(std::int64_t identifier)
{
    // GetFrame() and GetMainFrame() come through here, so none of them may be called with m_mutex
    // held.
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_frames.find(identifier);
    return it == m_frames.end() ? nullptr : it->second;
}

std::vector<std::int64_t> BrowserImpl::GetFrameIdentifiers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::int64_t> ids;
    for (const auto& entry : m_frames)
        ids.push_back(entry.first);
    return ids;
}

bool BrowserImpl::SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message)
{
    if (closed())
        return false;
    return BrowserProcess::instance().sendProcessMessage(m_id, targetProcess, message);
}

void BrowserImpl::addFrame(CefRefPtr<FrameImpl> frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A frame reported after detach() is dropped; it would otherwise stay valid for ever, since
    // detach() has already invalidated the others. A frame with a known id replaces the earlier
    // one.
    if (!m_closed)
        m_frames[frame->GetIdentifier()] = frame;
}

CefRefPtr<CefClient> BrowserImpl::client()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client;
}

void BrowserImpl::detach()
{
    // These take over the references, which are then released after the lock, so that destructors
    // of frames or of the client can call back into this browser. A second detach() finds
    // everything empty and changes nothing.
    std::map<std::int64_t, CefRefPtr<FrameImpl>> frames;
    CefRefPtr<CefClient> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        frames.swap(m_frames);
        client.swap(m_client);
    }
    m_host->detach();
    // Client code may still hold these frames; from now on IsValid() is false for them and their
    // LoadURL() and ExecuteJavaScript() do nothing.
    for (auto& entry : frames)
        entry.second->invalidate();
}

bool BrowserImpl::closed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

} // namespace cef_shim
