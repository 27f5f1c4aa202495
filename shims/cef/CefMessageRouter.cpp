/*
 * Carries queries from a page's script to handlers in the browser process and brings the answers
 * back. The renderer side installs a query and a cancel function in each valid script context,
 * keeps the page's callbacks under a request id and sends the request as a process message. The
 * browser side stores it under its own query id, offers it to the handlers in order and gives them
 * a callback whose answer returns under the same message name. Both sides must be created with the
 * same query function name, since the message names derive from it. Neither table of pending
 * queries is locked, so each belongs to one thread.
 */
#include "shims/cef/CefMessageRouter.h"

#include "shims/cef/CefTask.h"
#include "shims/cef/RouterMessages.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{

namespace msg = cef_shim::router_messages;

const int kCanceledErrorCode = -1;
const char* const kCanceledErrorMessage = "The query has been canceled";

// Allocated once and never deleted, like the list below, so both stay usable while other static
// objects are being destroyed at exit.
std::mutex& functionsMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

std::vector<std::pair<std::string, std::string>>& functions()
{
    static auto* names = new std::vector<std::pair<std::string, std::string>>();
    return *names;
}

// Does more than check: an accepted pair of names is also recorded for knownFunctions(), once,
// however many routers are created with it. Equal names are refused because the cancel function
// would take the place of the query function in the context.
bool validConfig(const CefMessageRouterConfig& config)
{
    if (config.js_query_function.empty() || config.js_cancel_function.empty() ||
        config.js_query_function == config.js_cancel_function)
        return false;
    const std::pair<std::string, std::string> entry(config.js_query_function.ToString(),
                                                    config.js_cancel_function.ToString());
    std::lock_guard<std::mutex> lock(functionsMutex());
    if (std::find(functions().begin(), functions().end(), entry) == functions().end())
        functions().push_back(entry);
    return true;
}

// Browser side of the router. A query's entry in m_pending is what keeps it open: answering,
// cancelling and releasing the callback all look the entry up first, so whichever comes first ends
// the query and the others find nothing.
class BrowserRouter : public CefMessageRouterBrowserSide
{
public:
    explicit BrowserRouter(const CefMessageRouterConfig& config)
        : m_queryMessage(msg::queryName(config.js_query_function.ToString())),
          m_cancelMessage(msg::cancelName(config.js_query_function.ToString()))
    {}

    // Handlers are held as plain pointers and not owned, so one must be removed before it is
    // destroyed. Null and a handler already listed are refused, which keeps a query from being
    // offered twice to the same one.
    bool AddHandler(Handler* handler, bool first) override
    {
        if (!handler || std::find(m_handlers.begin(), m_handlers.end(), handler) != m_handlers.end())
            return false;
        if (first)
            m_handlers.push_front(handler);
        else
            m_handlers.push_back(handler);
        return true;
    }

    bool RemoveHandler(Handler* handler) override
    {
        const auto it = std::find(m_handlers.begin(), m_handlers.end(), handler);
        if (it == m_handlers.end())
            return false;
        // Has to run before the erase: cancel() notifies only handlers that are still in the list,
        // so in the other order this one would never hear of its open queries.
        cancel([&](const Pending& pending) { return pending.handler == handler; });
        m_handlers.erase(it);
        return true;
    }

    void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override
    {
        // A null browser or handler matches everything, so passing null for both cancels every
        // open query. A query still being offered has no handler yet and therefore matches only
        // when `handler` is null.
        cancel([&](const Pending& pending) {
            return (!browser || pending.browser->IsSame(browser)) && (!handler || pending.handler == handler);
        });
    }

    int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) override
    {
        int count = 0;
        for (const auto& entry : m_pending)
        {
            const Pending& pending = entry.second;
            if ((!browser || pending.browser->IsSame(browser)) && (!handler || pending.handler == handler))
                ++count;
        }
        return count;
    }

    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { CancelPending(browser, nullptr); }

    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override { CancelPending(browser, nullptr); }

    void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override
    {
        // A main-frame navigation replaces every document of the browser.
        if (!frame || frame->IsMain())
        {
            CancelPending(browser, nullptr);
            return;
        }
        // A sub-frame navigation ends only that frame's queries; those of the main frame and of
        // sibling frames stay open.
        const std::int64_t frameId = frame->GetIdentifier();
        cancel([&](const Pending& pending) { return pending.browser->IsSame(browser) && pending.frameId == frameId; });
    }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        if (!browser || !message)
            return false;
        const std::string name = message->GetName().ToString();
        if (name == m_queryMessage)
        {
            onQuery(browser, message->GetArgumentList());
            return true;
        }
        if (name == m_cancelMessage)
        {
            CefRefPtr<CefListValue> args = message->GetArgumentList();
            const int contextId = args->GetInt(msg::kContextId);
            const int requestId = args->GetInt(msg::kRequestId);
            // Request ids come from a counter in the renderer process, so two browsers may use the
            // same number; the browser has to match as well. When the query was answered in the
            // meantime nothing matches, and the message still counts as handled.
            cancel([&](const Pending& pending) {
                return pending.browser->IsSame(browser) && pending.contextId == contextId &&
                       pending.requestId == requestId;
            });
            return true;
        }
        return false;
    }

    // From a callback, on the UI thread.
    void answer(std::int64_t queryId, bool success, const CefString& response, int errorCode,
                const CefString& errorMessage)
    {
        // An id that is not found belongs to a query already answered or cancelled, so a second
        // Success on a query that is not persistent does nothing.
        const auto it = m_pending.find(queryId);
        if (it == m_pending.end())
            return;
        // Copied because the erase below would destroy the entry that send() still reads. A
        // persistent query stays open after a success and can be answered again; a failure ends
        // either kind.
        const Pending pending = it->second;
        if (!success || !pending.persistent)
            m_pending.erase(it);
        send(pending, success, response, errorCode, errorMessage);
    }

    // The last reference to a callback went: a query still open gets the cancellation failure.
    void callbackReleased(std::int64_t queryId)
    {
        const auto it = m_pending.find(queryId);
        if (it == m_pending.end())
            return;
        const Pending pending = it->second;
        m_pending.erase(it);
        send(pending, false, CefString(), kCanceledErrorCode, kCanceledErrorMessage);
    }

private:
    // What is needed to send an answer back to the right script context and to select queries for
    // cancelling. `handler` stays null until a handler has accepted the query.
    struct Pending
    {
        CefRefPtr<CefBrowser> browser;
        std::int64_t frameId = 0;
        int contextId = 0;
        int requestId = 0;
        bool persistent = false;
        Handler* handler = nullptr;
    };

    // The answer object given to handlers, which may keep it and use it from another thread. It
    // refers to its query by id only, so outliving the query is harmless, and its reference keeps
    // the router alive until the last answer is delivered.
    class CallbackImpl : public Callback
    {
    public:
        CallbackImpl(CefRefPtr<BrowserRouter> router, std::int64_t queryId) : m_router(router), m_queryId(queryId) {}
        ~CallbackImpl() override
        {
            // Always posted: answers posted from other threads before the release come first.
            CefRefPtr<BrowserRouter> router = m_router;
            // The task runs after this object is gone, so it captures local copies and not `this`.
            const std::int64_t queryId = m_queryId;
            CefPostTask(TID_UI, [router, queryId] { router->callbackReleased(queryId); });
        }

        void Success(const CefString& response) override
        {
            CefRefPtr<BrowserRouter> router = m_router;
            const std::int64_t queryId = m_queryId;
            // On the UI thread the answer is sent before this call returns, possibly while OnQuery
            // is still running; from other threads it is posted, because m_pending may be touched
            // on the UI thread only.
            if (CefCurrentlyOn(TID_UI))
                router->answer(queryId, true, response, 0, CefString());
            else
                CefPostTask(TID_UI, [=] { router->answer(queryId, true, response, 0, CefString()); });
        }

        void Failure(int errorCode, const CefString& errorMessage) override
        {
            CefRefPtr<BrowserRouter> router = m_router;
            const std::int64_t queryId = m_queryId;
            if (CefCurrentlyOn(TID_UI))
                router->answer(queryId, false, CefString(), errorCode, errorMessage);
            else
                CefPostTask(TID_UI, [=] { router->answer(queryId, false, CefString(), errorCode, errorMessage); });
        }

    private:
        const CefRefPtr<BrowserRouter> m_router;
        const std::int64_t m_queryId;
        IMPLEMENT_REFCOUNTING(CallbackImpl);
    };

    void onQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefListValue> args)
    {
        Pending pending;
        pending.browser = browser;
        pending.contextId = args->GetInt(msg::kContextId);
        pending.requestId = args->GetInt(msg::kRequestId);
        const CefString request = args->GetString(msg::kRequest);
        pending.persistent = args->GetBool(msg::kPersistent);
        // The frame id is 64 bits wide and travels as decimal text, since an int argument could
        // not hold a value such as 4294967297. Text without a leading number gives 0.
        pending.frameId = std::strtoll(args->GetString(msg::kFrameId).ToString().c_str(), nullptr, 10);
        CefRefPtr<CefFrame> frame = browser->GetFrame(pending.frameId);
        if (!frame)
        {
            // The frame went away while the message was under way. The query is failed at once,
            // without an entry and without asking a handler.
            send(pending, false, CefString(), kCanceledErrorCode, kCanceledErrorMessage);
            return;
        }
        const std::int64_t queryId = ++m_lastQueryId;
        // Stored before the handlers run, so that one answering straight from OnQuery finds its
        // query open.
        m_pending[queryId] = pending;
        bool handled = false;
        {
            // Lives only in this block. If a handler accepts the query but keeps no reference, the
            // release at the closing brace posts callbackReleased() and the page gets the
            // cancellation failure instead of waiting forever.
            CefRefPtr<Callback> callback = new CallbackImpl(this, queryId);
            // A copy: a handler may add or remove handlers while it runs.
            const std::list<Handler*> handlers = m_handlers;
            for (Handler* handler : handlers)
            {
                // Skips a handler that an earlier one removed during this loop; its pointer in the
                // copy may already be dangling.
                if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end())
                    continue;
                if (handler->OnQuery(browser, frame, queryId, request, pending.persistent, callback))
                {
                    // Looked up again because OnQuery may have answered or cancelled the query
                    // already, in which case no entry is left to mark.
                    const auto it = m_pending.find(queryId);
                    if (it != m_pending.end())
                        it->second.handler = handler;
                    handled = true;
                    break;
                }
            }
            if (!handled)
            {
                // A handler may use the callback and still return false. The failure is sent only
                // if the query is open, so the page does not get a second answer.
                const auto it = m_pending.find(queryId);
                if (it != m_pending.end())
                {
                    m_pending.erase(it);
                    send(pending, false, CefString(), kCanceledErrorCode, kCanceledErrorMessage);
                }
            }
        }
    }

    // Works in two passes. Matching entries first leave m_pending, then their handlers are told,
    // because OnQueryCanceled may call back into the router and change the map. An answer given
    // from inside that call finds no entry and is dropped.
    template <class Match> void cancel(Match match)
    {
        std::vector<std::pair<std::int64_t, Pending>> cancelled;
        for (auto it = m_pending.begin(); it != m_pending.end();)
        {
            if (match(it->second))
            {
                cancelled.emplace_back(it->first, it->second);
                it = m_pending.erase(it);
            }
            else
                ++it;
        }
        for (const auto& entry : cancelled)
        {
            Handler* handler = entry.second.handler;
            // An earlier OnQueryCanceled in this loop may have removed the handler, so it is
            // checked against the list before each call.
            if (handler && std::find(m_handlers.begin(), m_handlers.end(), handler) != m_handlers.end())
                handler->OnQueryCanceled(entry.second.browser, entry.second.browser->GetFrame(entry.second.frameId),
                                         entry.first);
        }
    }

    void send(const Pending& pending, bool success, const CefString& response, int errorCode,
              const CefString& errorMessage)
    {
        // Answers use the same message name as queries; the direction tells them apart. The
        // context and request ids are returned unchanged, and the renderer side finds the page's
        // callbacks by them.
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(m_queryMessage);
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        args->SetInt(msg::kContextId, pending.contextId);
        args->SetInt(msg::kRequestId, pending.requestId);
        args->SetBool(msg::kSuccess, success);
        args->SetString(msg::kResponse, response);
        args->SetInt(msg::kErrorCode, errorCode);
        args->SetString(msg::kErrorMessage, errorMessage);
        pending.browser->SendProcessMessage(PID_RENDERER, message);
    }

    const std::string m_queryMessage;
    const std::string m_cancelMessage;
    // UI thread only: handlers in call order and the queries taken or being offered, by query id.
    std::list<Handler*> m_handlers;
    std::map<std::int64_t, Pending> m_pending;
    std::int64_t m_lastQueryId = 0;
    IMPLEMENT_REFCOUNTING(BrowserRouter);
};

// Request ids are unique in the renderer, so the one cancel function all routers share can find its
// query whichever router sent it.
std::atomic<int> g_lastRequestId{0};

// Renderer side of the router. Entries in m_pending hold the script callbacks and a reference to
// their context until the query is answered, cancelled or swept out by a later query.
class RendererRouter : public CefMessageRouterRendererSide
{
public:
    explicit RendererRouter(const CefMessageRouterConfig& config)
        : m_queryFunction(config.js_query_function.ToString()), m_cancelFunction(config.js_cancel_function.ToString()),
          m_queryMessage(m_queryFunction + "Msg"), m_cancelMessage(m_queryFunction + "CancelMsg")
    {}

    int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) override
    {
        int count = 0;
        for (const auto& entry : m_pending)
            if ((!browser || entry.second.context->GetBrowser()->IsSame(browser)) &&
                (!context || entry.second.context.get() == context.get()))
                ++count;
        return count;
    }

    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override
    {
        if (!context || !context->IsValid())
            return;
        CefRefPtr<RendererRouter> self = this;
        const int contextId = context->identifier();
        // The function holds the router, not the context: the context lets go of it when it ends.
        CefV8Context* rawContext = context.get();
        context->setQueryFunction(m_queryFunction, [self, rawContext](const CefV8Context::Query& query) {
            return self->query(rawContext, query);
        });
        // Several routers may share one cancel function name, so the function already installed is
        // kept and called when this router does not know the id. With routers A and B set up in
        // that order, B looks first and then passes the id on to A.
        const CefV8Context::CancelFunction previous = context->cancelFunction(m_cancelFunction);
        context->setCancelFunction(m_cancelFunction, [self, contextId, previous](int id) {
            if (self->cancel(contextId, id))
                return true;
            return previous ? previous(id) : false;
        });
    }

    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override
    {
        if (!context)
            return;
        // The ids are gathered first because cancel() erases from m_pending, which would break the
        // loop over it.
        std::vector<int> ids;
        for (const auto& entry : m_pending)
            if (entry.second.context.get() == context.get())
                ids.push_back(entry.first);
        for (int id : ids)
            cancel(context->identifier(), id);
    }

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        if (!message || message->GetName().ToString() != m_queryMessage)
            return false;
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        const int contextId = args->GetInt(msg::kContextId);
        const int requestId = args->GetInt(msg::kRequestId);
        const auto it = m_pending.find(requestId);
        // A late answer to a query cancelled meanwhile is still this router's message, so it is
        // consumed without effect.
        if (it == m_pending.end() || it->second.context->identifier() != contextId)
            return true;
        // Copied, and the entry erased where due, before the page's callback runs: that callback
        // may start or cancel queries and so change m_pending.
        const Pending pending = it->second;
        const bool success = args->GetBool(msg::kSuccess);
        if (!success || !pending.query.persistent)
            m_pending.erase(it);
        if (!pending.context->IsValid())
            return true;
        if (success)
        {
            if (pending.query.onSuccess)
                pending.query.onSuccess(args->GetString(msg::kResponse).ToString());
        }
        else if (pending.query.onFailure)
            pending.query.onFailure(args->GetInt(msg::kErrorCode), args->GetString(msg::kErrorMessage).ToString());
        return true;
    }

private:
    struct Pending
    {
        CefRefPtr<CefV8Context> context;
        CefV8Context::Query query;
    };

    // Returns the request id the page can cancel with, or 0 when the query could not be sent. Real
    // ids start at 1, so 0 never names a query.
    int query(CefV8Context* context, const CefV8Context::Query& query)
    {
        if (!context->IsValid())
            return 0;
        CefRefPtr<CefBrowser> browser = context->GetBrowser();
        CefRefPtr<CefFrame> frame = context->GetFrame();
        if (!browser || !frame)
            return 0;
        // Answers that belong to documents gone since are dropped here.
        for (auto it = m_pending.begin(); it != m_pending.end();)
            it = it->second.context->IsValid() ? std::next(it) : m_pending.erase(it);
        const int requestId = ++g_lastRequestId;
        // Registered before the message is sent, so the entry exists however soon the answer
        // comes.
        m_pending[requestId] = Pending{context, query};
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(m_queryMessage);
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        args->SetInt(msg::kContextId, context->identifier());
        args->SetInt(msg::kRequestId, requestId);
        args->SetString(msg::kRequest, query.request);
        args->SetBool(msg::kPersistent, query.persistent);
        args->SetString(msg::kFrameId, std::to_string(frame->GetIdentifier()));
        browser->SendProcessMessage(PID_BROWSER, message);
        return requestId;
    }

    bool cancel(int contextId, int requestId)
    {
        const auto it = m_pending.find(requestId);
        // The context must match too, so a page cannot cancel a query of another context by
        // guessing its number.
        if (it == m_pending.end() || it->second.context->identifier() != contextId)
            return false;
        // Fetched before the erase, which ends the use of `it` and may drop the last reference to
        // the context. Without a browser the query is still forgotten here, and only the message
        // to the other side is left out.
        CefRefPtr<CefBrowser> browser = it->second.context->GetBrowser();
        m_pending.erase(it);
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(m_cancelMessage);
        message->GetArgumentList()->SetInt(msg::kContextId, contextId);
        message->GetArgumentList()->SetInt(msg::kRequestId, requestId);
        if (browser)
            browser->SendProcessMessage(PID_BROWSER, message);
        return true;
    }

    const std::string m_queryFunction;
    const std::string m_cancelFunction;
    const std::string m_queryMessage;
    const std::string m_cancelMessage;
    // Renderer thread only: the page's queries waiting for their answer, by request id.
    std::map<int, Pending> m_pending;
    IMPLEMENT_REFCOUNTING(RendererRouter);
};

} // namespace

std::vector<std::pair<std::string, std::string>> cef_shim::router_messages::knownFunctions()
{
    std::lock_guard<std::mutex> lock(functionsMutex());
    // Returns a copy made under the lock, so the caller can walk it while other threads create
    // routers.
    return functions();
}

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(const CefMessageRouterConfig& config)
{
    // Null when the names are empty or equal, so the caller has to check the result before using
    // it.
    return validConfig(config) ? new BrowserRouter(config) : nullptr;
}

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(const CefMessageRouterConfig& config)
{
    return validConfig(config) ? new RendererRouter(config) : nullptr;
}
