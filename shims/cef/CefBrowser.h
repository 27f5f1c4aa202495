#pragma once

#include "shims/cef/CefRefPtr.h"
#include "shims/cef/CefString.h"
#include "shims/cef/CefTypes.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CefBrowser;
class CefBrowserHost;
class CefClient;
class CefFrame;
class CefProcessMessage;

// A request the page's frame is about to make.
class CefRequest : public CefBaseRefCounted
{
public:
    static CefRefPtr<CefRequest> Create();

    CefString GetURL() const { return m_url; }
    void SetURL(const CefString& url) { m_url = url; }
    CefString GetMethod() const { return m_method; }
    void SetMethod(const CefString& method) { m_method = method; }

private:
    CefRequest() = default;
    CefString m_url;
    CefString m_method = "GET";
    IMPLEMENT_REFCOUNTING(CefRequest);
};

// Cookie and cache scope of browsers; the layer has only the global one, so callers pass null.
class CefRequestContext : public CefBaseRefCounted
{
};

// One document of a browser: the main frame or a sub-frame.
class CefFrame : public CefBaseRefCounted
{
public:
    // False once the frame's browser has closed or the frame is gone.
    virtual bool IsValid() = 0;
    virtual bool IsMain() = 0;
    virtual std::int64_t GetIdentifier() = 0;
    virtual CefString GetName() = 0;
    // The address of the document the frame shows now (committed navigations only).
    virtual CefString GetURL() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefFrame> GetParent() = 0;
    // Starts a navigation; the browser's handlers see it later, on the UI thread.
    virtual void LoadURL(const CefString& url) = 0;
    // Sends a script to the page; nothing comes back to native code.
    virtual void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) = 0;
};

// A browser: one page with its frames, shown in one window.
class CefBrowser : public CefBaseRefCounted
{
public:
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    virtual bool IsPopup() = 0;
    virtual bool HasDocument() = 0;
    // The main frame, from the browser's creation until it closes; null after that.
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual CefRefPtr<CefFrame> GetFrame(std::int64_t identifier) = 0;
    virtual std::vector<std::int64_t> GetFrameIdentifiers() = 0;
    // Carries a message to the other side (browser process or renderer); delivered later, as a copy.
    virtual bool SendProcessMessage(CefProcessId targetProcess, CefRefPtr<CefProcessMessage> message) = 0;
};

// The browser-process side of a browser: its window and its life.
class CefBrowserHost : public CefBaseRefCounted
{
public:
    // Asynchronous: answers whether creation started; the client's OnAfterCreated follows later.
    static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                              const CefBrowserSettings& settings, CefRefPtr<CefRequestContext> requestContext);

    // Null once the browser has closed.
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    // Asks the browser to close: the client's DoClose and then OnBeforeClose follow on the UI thread.
    virtual void CloseBrowser(bool forceClose) = 0;
    virtual CefWindowHandle GetWindowHandle() = 0;
};

// The scripting context of one document in the renderer. Native code installs the page's bridge
// functions on its window object; the page (in tests, PageDriver) calls them.
class CefV8Context : public CefBaseRefCounted
{
public:
    // A query as the page hands it to a bridge function: {request, persistent, onSuccess, onFailure}.
    struct Query
    {
        std::string request;
        bool persistent = false;
        std::function<void(const std::string& response)> onSuccess;
        std::function<void(int errorCode, const std::string& errorMessage)> onFailure;
    };
    // window.<name>(query): answers the query's id, or 0 when it was refused.
    using QueryFunction = std::function<int(const Query&)>;
    // window.<name>(id): answers whether a pending query of that id was cancelled.
    using CancelFunction = std::function<bool(int id)>;

    CefV8Context(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);

    CefRefPtr<CefBrowser> GetBrowser() const { return m_browser; }
    CefRefPtr<CefFrame> GetFrame() const { return m_frame; }
    // False once the document is gone (navigated away, browser closed, renderer ended).
    bool IsValid() const { return m_valid; }
    bool IsSame(CefRefPtr<CefV8Context> that) const { return that.get() == this; }
    int identifier() const { return m_id; }

    void setQueryFunction(const std::string& name, QueryFunction function);
    void setCancelFunction(const std::string& name, CancelFunction function);
    QueryFunction queryFunction(const std::string& name) const;
    CancelFunction cancelFunction(const std::string& name) const;
    std::vector<std::string> functionNames() const;

    // The engine ends the document; its functions go with it.
    void invalidate();

private:
    CefRefPtr<CefBrowser> m_browser;
    CefRefPtr<CefFrame> m_frame;
    int m_id;
    bool m_valid = true;
    std::map<std::string, QueryFunction> m_queryFunctions;
    std::map<std::string, CancelFunction> m_cancelFunctions;
    IMPLEMENT_REFCOUNTING(CefV8Context);
};
