/*
 * Imitates a browser engine inside the process: loads, script contexts and closes are steps on the
 * UI thread, and scripts are recorded, not run. Callbacks to the host and the render process
 * handler go through post(), which drops a step once the engine has stopped. A navigation takes
 * two steps: the first asks the host, the second replaces the frame's context and reports the
 * outcome set with scriptLoad(). m_mutex guards the state and is released before those callbacks
 * run, because they may call back into the engine.
 */
#include "shims/cef/InProcessEngine.h"

#include "shims/cef/BrowserProcess.h"
#include "shims/cef/CefTask.h"

#include <atomic>

namespace cef_shim
{

namespace
{

// Allocated once and never deleted, so it remains usable while other static objects are destroyed
// at exit.
std::mutex& instanceMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// A weak pointer, so being registered does not keep an engine alive; instance() gives null once
// its last owner is gone.
std::weak_ptr<InProcessEngine>& currentEngine()
{
    static std::weak_ptr<InProcessEngine>* engine = new std::weak_ptr<InProcessEngine>();
    return *engine;
}

std::atomic<bool> g_failNextStart{false};

} // namespace

std::shared_ptr<InProcessEngine> InProcessEngine::instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex());
    return currentEngine().lock();
}

void InProcessEngine::failNextStart()
{
    g_failNextStart = true;
}

bool InProcessEngine::start(const CefSettings& settings, CefRefPtr<CefApp> application, IEngineHost& host)
{
    // exchange() reads and clears the flag in one step, so one request fails one start. It comes
    // before any state changes, so a failed start leaves the engine as it was.
    if (g_failNextStart.exchange(false))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_host = &host;
        m_running = true;
        m_ignoreCertificateErrors = settings.ignore_certificate_errors != 0;
        m_browserApp = application;
    }
    // Registered last, so an engine found through instance() already has its host and settings.
    std::lock_guard<std::mutex> lock(instanceMutex());
    currentEngine() = shared_from_this();
    return true;
}

void InProcessEngine::stop()
{
    // The contexts and applications are moved into locals so that invalidating them, and dropping
    // what may be the last reference, happens without m_mutex held.
    std::map<std::pair<int, std::int64_t>, CefRefPtr<CefV8Context>> contexts;
    CefRefPtr<CefApp> browserApp;
    CefRefPtr<CefApp> rendererApp;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_host = nullptr;
        contexts.swap(m_contexts);
        browserApp = m_browserApp;
        rendererApp = m_rendererApp;
        m_browserApp = nullptr;
        m_rendererApp = nullptr;
        m_browsers.clear();
        m_withheld.clear();
    }
    for (auto& entry : contexts)
        entry.second->invalidate();
    std::lock_guard<std::mutex> lock(instanceMutex());
    // Clears the registration only if it is this engine's own; another engine that has started
    // since stays registered.
    if (currentEngine().lock().get() == this)
        currentEngine().reset();
}

void InProcessEngine::post(std::function<void(InProcessEngine&, IEngineHost&)> step)
{
    // The task shares ownership, so the engine outlives its queued steps. This requires the engine
    // to be held by a shared_ptr.
    std::shared_ptr<InProcessEngine> self = shared_from_this();
    CefPostTask(TID_UI, [self, step] {
        IEngineHost* host = nullptr;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            // Tested when the task runs, not when it is posted: steps queued before stop() do
            // nothing after it. The step itself runs unlocked because many steps lock m_mutex
            // themselves.
            if (!self->m_running)
                return;
            host = self->m_host;
        }
        step(*self, *host);
    });
}

CefRefPtr<CefRenderProcessHandler> InProcessEngine::renderer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without a renderer application of its own, the browser's application serves both sides. Its
    // GetRenderProcessHandler() runs with m_mutex held, so it must not call an engine method that
    // locks.
    CefRefPtr<CefApp> app = m_rendererApp ? m_rendererApp : m_browserApp;
    return app ? app->GetRenderProcessHandler() : nullptr;
}

void InProcessEngine::setRendererApp(CefRefPtr<CefApp> application)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rendererApp = application;
}

void InProcessEngine::scriptLoad(const std::string& urlPrefix, LoadOutcome outcome)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcomes[urlPrefix] = std::move(outcome);
}

InProcessEngine::LoadOutcome InProcessEngine::outcomeFor(const std::string& url) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const LoadOutcome* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& entry : m_outcomes)
    {
        if (url.compare(0, entry.first.size(), entry.first) == 0 && (!best || entry.first.size() >= bestLength))
        {
            best = &entry.second;
            bestLength = entry.first.size();
        }
    }
    if (!best)
        return LoadOutcome();
    // The range runs from -200 down to -299; -300 is outside it. With certificate errors ignored,
    // a code such as -202 is replaced by the default outcome.
    const bool certificateError = best->errorCode <= -200 && best->errorCode > -300;
    if (certificateError && m_ignoreCertificateErrors)
        return LoadOutcome();
    return *best;
}

std::vector<InProcessEngine::ExecutedScript> InProcessEngine::executedScripts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scripts;
}

void InProcessEngine::clearExecutedScripts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.clear();
}

void InProcessEngine::withholdBeforeClose(bool withhold)
{
    std::set<int> released;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_withholdBeforeClose = withhold;
        if (!withhold)
            released.swap(m_withheld);
    }
    // A withheld browser is still in m_browsers, so repeating destroyBrowser() carries the close
    // through. If withholding is on again when that step runs, the browser is held once more.
    for (int browserId : released)
        destroyBrowser(browserId);
}

std::vector<int> InProcessEngine::withheldCloses() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::vector<int>(m_withheld.begin(), m_withheld.end());
}

CefRefPtr<CefV8Context> InProcessEngine::context(int browserId, std::int64_t frameId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_contexts.find(std::make_pair(browserId, frameId));
    return it == m_contexts.end() ? nullptr : it->second;
}

void InProcessEngine::createBrowser(int browserId, std::int64_t mainFrameId, const std::string& url, bool popup)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Registered at once rather than in a step, so a script sent right after this call is
        // already recorded.
        m_browsers.insert(browserId);
    }
    // The renderer is ready before the browser reports itself, as a renderer that starts with the
    // browser's window would be.
    post([browserId](InProcessEngine& engine, IEngineHost&) {
        CefRefPtr<CefRenderProcessHandler> renderer = engine.renderer();
        if (!renderer)
            return;
        // The flag belongs to the engine, not the browser: OnWebKitInitialized() comes once,
        // before the first OnBrowserCreated(). Without a render handler it stays unset, so a later
        // browser can still trigger it.
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(engine.m_mutex);
            first = !engine.m_webKitInitialized;
            engine.m_webKitInitialized = true;
        }
        if (first)
            renderer->OnWebKitInitialized();
        if (CefRefPtr<BrowserImpl> browser = BrowserProcess::instance().findBrowser(browserId))
            renderer->OnBrowserCreated(browser.get());
    });
    post([browserId](InProcessEngine&, IEngineHost& host) { host.browserCreated(browserId); });
    startNavigation(browserId, mainFrameId, url, false);
}

void InProcessEngine::startNavigation(int browserId, std::int64_t frameId, const std::string& url, bool userGesture)
{
    post([=](InProcessEngine& engine, IEngineHost& host) {
        {
            std::lock_guard<std::mutex> lock(engine.m_mutex);
            // The browser may have been destroyed between posting and running; the second step
            // repeats the test for the same reason.
            if (engine.m_browsers.count(browserId) == 0)
                return;
        }
        // A refusal ends the navigation here, and the frame keeps its present context.
        if (!host.beforeBrowse(browserId, frameId, url, userGesture, false))
            return;
        // Committing in a step of its own lets tasks that beforeBrowse() posted, such as a close,
        // run first.
        engine.post([=](InProcessEngine& self, IEngineHost& sameHost) {
            {
                std::lock_guard<std::mutex> lock(self.m_mutex);
                if (self.m_browsers.count(browserId) == 0)
                    return;
            }
            // The old context goes before the commit is reported, so the render handler hears of
            // its release before the new one is created.
            self.releaseContext(browserId, frameId, true);
            sameHost.navigationCommitted(browserId, frameId, url);
            CefRefPtr<BrowserImpl> browser = BrowserProcess::instance().findBrowser(browserId);
            CefRefPtr<CefFrame> frame = browser ? browser->GetFrame(frameId) : nullptr;
            // If the host no longer knows the browser or frame, the commit has been reported but
            // neither a context nor a load result follows.
            if (!frame)
                return;
            CefRefPtr<CefV8Context> context = new CefV8Context(browser.get(), frame);
            {
                std::lock_guard<std::mutex> lock(self.m_mutex);
                // Stored before OnContextCreated(), so a handler that calls context() from there
                // finds the new one.
                self.m_contexts[std::make_pair(browserId, frameId)] = context;
            }
            if (CefRefPtr<CefRenderProcessHandler> renderer = self.renderer())
                renderer->OnContextCreated(browser.get(), frame, context);
            const LoadOutcome outcome = self.outcomeFor(url);
            if (outcome.errorCode == 0)
                sameHost.loadEnd(browserId, frameId, outcome.httpStatusCode);
            else
                sameHost.loadError(browserId, frameId, outcome.errorCode, outcome.errorText, url);
        });
    });
}

void InProcessEngine::releaseContext(int browserId, std::int64_t frameId, bool notify)
{
    CefRefPtr<CefV8Context> context;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_contexts.find(std::make_pair(browserId, frameId));
        if (it == m_contexts.end())
            return;
        context = it->second;
        // Erased before the callback, so a second release of the same frame, even from inside the
        // handler, finds nothing and the handler is told once.
        m_contexts.erase(it);
    }
    if (notify)
    {
        if (CefRefPtr<CefRenderProcessHandler> renderer = this->renderer())
            renderer->OnContextReleased(context->GetBrowser(), context->GetFrame(), context);
    }
    // Invalidated only after the callback, so the handler receives the context before it is
    // invalidated.
    context->invalidate();
}

void InProcessEngine::navigate(int browserId, std::int64_t frameId, const std::string& url)
{
    startNavigation(browserId, frameId, url, false);
}

void InProcessEngine::navigateFromPage(int browserId, std::int64_t frameId, const std::string& url)
{
    startNavigation(browserId, frameId, url, true);
}

void InProcessEngine::executeScript(int browserId, std::int64_t frameId, const std::string& code,
                                    const std::string& scriptUrl, int startLine)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_browsers.count(browserId) != 0)
        m_scripts.push_back(ExecutedScript{browserId, frameId, code, scriptUrl, startLine});
}

void InProcessEngine::sendProcessMessage(int browserId, CefProcessId target, CefRefPtr<CefProcessMessage> message)
{
    post([=](InProcessEngine& engine, IEngineHost& host) {
        {
            std::lock_guard<std::mutex> lock(engine.m_mutex);
            if (engine.m_browsers.count(browserId) == 0)
                return;
        }
        // Messages for the browser process go to the host. The others go to the render handler,
        // with PID_BROWSER given as their source.
        if (target == PID_BROWSER)
        {
            host.processMessage(browserId, message);
            return;
        }
        CefRefPtr<BrowserImpl> browser = BrowserProcess::instance().findBrowser(browserId);
        CefRefPtr<CefRenderProcessHandler> renderer = engine.renderer();
        if (browser && renderer)
            renderer->OnProcessMessageReceived(browser.get(), PID_BROWSER, message);
    });
}

void InProcessEngine::closeBrowser(int browserId, bool force)
{
    // This only asks the host to close; the browser stays registered, and its steps keep running,
    // until destroyBrowser().
    post([browserId](InProcessEngine&, IEngineHost& host) { host.closeRequested(browserId); });
}

void InProcessEngine::destroyBrowser(int browserId)
{
    post([browserId](InProcessEngine& engine, IEngineHost& host) {
        {
            std::lock_guard<std::mutex> lock(engine.m_mutex);
            // A repeated destroy finds the id gone and returns, so browserDestroyed() is reported
            // once.
            if (engine.m_browsers.count(browserId) == 0)
                return;
            if (engine.m_withholdBeforeClose)
            {
                engine.m_withheld.insert(browserId);
                return;
            }
            // Erased before the callbacks below, so navigations and messages still queued for this
            // browser stop at their own test.
            engine.m_browsers.erase(browserId);
        }
        std::vector<std::int64_t> frames;
        {
            std::lock_guard<std::mutex> lock(engine.m_mutex);
            // The frame ids are collected first because releaseContext() takes m_mutex itself and
            // erases from the map walked here.
            for (const auto& entry : engine.m_contexts)
                if (entry.first.first == browserId)
                    frames.push_back(entry.first.second);
        }
        for (std::int64_t frameId : frames)
            engine.releaseContext(browserId, frameId, true);
        CefRefPtr<BrowserImpl> browser = BrowserProcess::instance().findBrowser(browserId);
        if (CefRefPtr<CefRenderProcessHandler> renderer = engine.renderer())
            if (browser)
                renderer->OnBrowserDestroyed(browser.get());
        host.browserDestroyed(browserId);
    });
}

std::int64_t InProcessEngine::attachFrame(int browserId, std::int64_t parentId, const std::string& name,
                                          const std::string& url)
{
    // The id is taken now so that it can be returned at once. The attach step is posted before the
    // navigation, so the host knows the frame before it is asked about its address.
    const std::int64_t frameId = BrowserProcess::instance().nextFrameId();
    post([=](InProcessEngine&, IEngineHost& host) { host.frameAttached(browserId, frameId, parentId, name); });
    startNavigation(browserId, frameId, url, false);
    return frameId;
}

void InProcessEngine::openPopup(int browserId, std::int64_t frameId, const std::string& url,
                                const CefPopupFeatures& features)
{
    post([=](InProcessEngine&, IEngineHost& host) { host.popupRequested(browserId, frameId, url, features); });
}

void InProcessEngine::terminateRenderProcess(int browserId, cef_termination_status_t status)
{
    post([=](InProcessEngine& engine, IEngineHost& host) {
        std::vector<std::int64_t> frames;
        {
            std::lock_guard<std::mutex> lock(engine.m_mutex);
            for (const auto& entry : engine.m_contexts)
                if (entry.first.first == browserId)
                    frames.push_back(entry.first.second);
        }
        // The release is silent, as a renderer that has ended cannot run its handler. The browser
        // stays in m_browsers, so it can navigate again and get a new context.
        for (std::int64_t frameId : frames)
            engine.releaseContext(browserId, frameId, false);
        host.renderProcessTerminated(browserId, status);
    });
}

} // namespace cef_shim
