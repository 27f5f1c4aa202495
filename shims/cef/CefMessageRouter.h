#pragma once

#include "shims/cef/CefApp.h"
#include "shims/cef/CefBrowser.h"
#include "shims/cef/CefValues.h"

#include <cstdint>

// The message router between a page and native code. In the renderer it puts two functions on the
// page's window object, window.<js_query_function>({request, persistent, onSuccess, onFailure}) and
// window.<js_cancel_function>(id); each query travels as a process message to the browser process,
// where the router hands it to its handlers in order until one takes it. A query no handler takes is
// answered with failure -1 "The query has been canceled". All of it runs on the UI thread.

struct CefMessageRouterConfig
{
    CefString js_query_function = "cefQuery";
    CefString js_cancel_function = "cefQueryCancel";
};

class CefMessageRouterBrowserSide : public CefBaseRefCounted
{
public:
    // The answer to one query. A non-persistent query takes one Success or Failure; a persistent one
    // any number of Success and ends with Failure. Calls after the end, or after the query was
    // cancelled, are ignored. Releasing the last reference to an unanswered callback answers the page
    // with the cancellation failure, so no query is left waiting. May be called from any thread.
    class Callback : public CefBaseRefCounted
    {
    public:
        virtual void Success(const CefString& response) = 0;
        virtual void Failure(int errorCode, const CefString& errorMessage) = 0;
    };

    class Handler
    {
    public:
        // True takes the query: the handler answers `callback` now or later.
        virtual bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, std::int64_t queryId,
                             const CefString& request, bool persistent, CefRefPtr<Callback> callback) = 0;
        // A taken query ended without its answer (the page cancelled it, the frame navigated, the
        // browser closed or its renderer ended).
        virtual void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, std::int64_t queryId) {}
        virtual ~Handler() = default;
    };

    // Null when a function name is empty or both are the same.
    static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig& config);

    // The router keeps the pointer, not the handler: the caller keeps it alive until RemoveHandler.
    // False when the handler is already added.
    virtual bool AddHandler(Handler* handler, bool first) = 0;
    // Cancels the handler's pending queries (it sees OnQueryCanceled) and forgets it.
    virtual bool RemoveHandler(Handler* handler) = 0;
    // Cancels pending queries of the browser (null: every browser) and handler (null: every handler).
    virtual void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;
    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;

    // Calls the client passes on from its own handlers.
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
    // True when the message was this router's.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                          CefRefPtr<CefProcessMessage> message) = 0;
};

class CefMessageRouterRendererSide : public CefBaseRefCounted
{
public:
    // Null when a function name is empty or both are the same.
    static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);

    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) = 0;

    // Calls the application's render-process handler passes on.
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) = 0;
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) = 0;
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                          CefRefPtr<CefProcessMessage> message) = 0;
};
