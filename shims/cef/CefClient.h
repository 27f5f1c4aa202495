#pragma once

#include "shims/cef/CefBrowser.h"
#include "shims/cef/CefData.h"
#include "shims/cef/CefValues.h"

#include <vector>

// The client's handlers: every callback has the framework's default answer, so a client overrides only
// what it needs. All run on the UI thread unless a comment says otherwise.

class CefAudioHandler : public CefBaseRefCounted
{
};
class CefDialogHandler : public CefBaseRefCounted
{
};
class CefDownloadHandler : public CefBaseRefCounted
{
};
class CefFindHandler : public CefBaseRefCounted
{
};
class CefFocusHandler : public CefBaseRefCounted
{
};
class CefKeyboardHandler : public CefBaseRefCounted
{
};

class CefLifeSpanHandler : public CefBaseRefCounted
{
public:
    // The page opens a window. True cancels it; otherwise it becomes a pop-up browser with `client`.
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                               const CefString& targetFrameName, cef_window_open_disposition_t targetDisposition,
                               bool userGesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                               CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool* noJavascriptAccess)
    {
        return false;
    }
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) {}
    // The window is about to close; false lets the close go on (OnBeforeClose follows).
    virtual bool DoClose(CefRefPtr<CefBrowser> browser) { return false; }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) {}
};

class CefRequestHandler : public CefBaseRefCounted
{
public:
    // True cancels the navigation.
    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                                bool userGesture, bool isRedirect)
    {
        return false;
    }
    // A proxy or server asks for credentials; may run on a thread other than the UI thread. True means
    // the callback will be answered (now or later); false cancels the request.
    virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, bool isProxy,
                                    const CefString& host, int port, const CefString& realm, const CefString& scheme,
                                    CefRefPtr<CefAuthCallback> callback)
    {
        return false;
    }
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) {}
};

class CefRenderHandler : public CefBaseRefCounted
{
public:
    virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {}
    virtual void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                         const std::vector<CefRect>& dirtyRects, const void* buffer, int width, int height)
    {}
    virtual void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {}
};

class CefDragHandler : public CefBaseRefCounted
{
public:
    // True refuses the drag.
    virtual bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                             cef_drag_operations_mask_t mask)
    {
        return false;
    }
};

class CefJSDialogHandler : public CefBaseRefCounted
{
public:
    // True when the client shows the dialog itself and answers the callback; false shows the default one.
    virtual bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& originUrl, cef_jsdialog_type_t dialogType,
                            const CefString& messageText, const CefString& defaultPromptText,
                            CefRefPtr<CefJSDialogCallback> callback, bool& suppressMessage)
    {
        return false;
    }
};

class CefDisplayHandler : public CefBaseRefCounted
{
public:
    virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {}
};

class CefLoadHandler : public CefBaseRefCounted
{
public:
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) {}
    virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                             const CefString& errorText, const CefString& failedUrl)
    {}
};

class CefContextMenuHandler : public CefBaseRefCounted
{
public:
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model)
    {}
};

// What a browser asks of the application; each getter answers the handler for that concern, or null
// for the framework's defaults.
class CefClient : public CefBaseRefCounted
{
public:
    virtual CefRefPtr<CefAudioHandler> GetAudioHandler() { return nullptr; }
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
    virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
    virtual CefRefPtr<CefFindHandler> GetFindHandler() { return nullptr; }
    virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
    virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    // A message from a renderer; true when it was handled.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                          CefRefPtr<CefProcessMessage> message)
    {
        return false;
    }
};
