// The browser client's callbacks that shape what the user sees and does: the page's dialogs, drags
// over the window, the context menu, the render callbacks and proxies that ask for credentials.

#include "bm-mac/Bremmel-CEF/Shell/BmCefHandler.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlersRegistry.h"
#include "bm-mac/Bremmel-CEF/Bridge/IDragHandler.h"
#include "bm-mac/Bremmel-CEF/Native/IAlertDialog.h"
#include "bm-mac/Bremmel-CEF/Native/IConfirmDialog.h"
#include "bm-mac/Bremmel-CEF/Native/IProxyAuth.h"
#include "bm-mac/Bremmel-CEF/Shell/DragData.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "shims/cef/CefTask.h"

#include <exception>
#include <memory>

namespace
{

// Alerts show as notices of this style, confirmations as questions of that one.
const bremmel::DialogStyle kAlertStyle = 0;
const bremmel::DialogStyle kConfirmStyle = 1;

} // namespace

// Returning true tells the framework that the dialog has been dealt with here and the callback
// answers the page; returning false makes it show its own dialog. That is why false comes back
// when no native dialog could be created or an exception was caught: the page still gets a dialog.
bool BmCefHandler::OnJSDialog(CefRefPtr<CefBrowser>, const CefString&, cef_jsdialog_type_t dialogType,
                              const CefString& messageText, const CefString&, CefRefPtr<CefJSDialogCallback> callback,
                              bool&)
{
    try
    {
        const std::string message = messageText.ToString();
        switch (dialogType)
        {
        case JSDIALOGTYPE_ALERT: {
            std::unique_ptr<bremmel::IAlertDialog> dialog(bremmel::IAlertDialog::create());
            if (!dialog)
                return false;
            dialog->show(message, kAlertStyle, nullptr);
            // An alert has no choice to report, so the answer is a plain true with empty text. It
            // still has to be sent, since the page's script waits for it.
            if (callback)
                callback->Continue(true, CefString());
            return true;
        }
        case JSDIALOGTYPE_CONFIRM: {
            std::unique_ptr<bremmel::IConfirmDialog> dialog(bremmel::IConfirmDialog::create(nullptr));
            if (!dialog)
                return false;
            // The answer is taken straight from the return value, so the callback is completed
            // before this method returns. The text argument stays empty because only prompts carry
            // one.
            const bool yes = dialog->show(message, kConfirmStyle);
            if (callback)
                callback->Continue(yes, CefString());
            return true;
        }
        default:
            // Prompts, and anything else, are the framework's own.
            return false;
        }
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("OnJSDialog"
                         << ": Exception: " << exceptionText(e));
        return false;
    }
}

// Turns the framework's drag into one of three kinds. Only Files carries data: two dragged files
// give two paths in the same order. HtmlFragment and Other leave the data empty, so a reader must
// check the kind before extracting anything.
void BmCefHandler::DragData_CefToBm(CefRefPtr<CefDragData> dragData, bremmel::DragData& out)
{
    // Both fields are reset first, so a reused `out` keeps nothing from an earlier drag, and null
    // drag data ends up as Other with no data.
    out.kind = bremmel::DragData::Other;
    out.data = Poco::Any();
    if (!dragData)
        return;
    // Files are tested before fragments, so a drag that reports both counts as Files.
    if (dragData->IsFile())
    {
        std::vector<CefString> names;
        dragData->GetFileNames(names);
        bremmel::FileData files;
        files.paths.reserve(names.size());
        for (const CefString& name : names)
            files.paths.emplace_back(name.ToString());
        out.kind = bremmel::DragData::Files;
        out.data = files;
    }
    else if (dragData->IsFragment())
        out.kind = bremmel::DragData::HtmlFragment;
}

bool BmCefHandler::OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> dragData, cef_drag_operations_mask_t)
{
    BM_APP_LOG_INFO("OnDragEnter"
                    << ": Drag detected!");
    try
    {
        bremmel::DragData drag;
        DragData_CefToBm(dragData, drag);
        BM_APP_LOG_INFO("Drag data type: " << drag.kind);
        // A fragment never reaches the bridges: returning false lets the drag through to the page
        // at once.
        if (drag.kind == bremmel::DragData::HtmlFragment)
        {
            BM_APP_LOG_INFO("Html fragment is being dragged, allow JS code tofully process this operation");
            return false;
        }
        bool accepted = false;
        // A local copy of the map is walked, so a change to the registry during handleDrag does
        // not disturb the loop.
        const bremmel::CQueryHandlersRegistry::HandlersMap handlers =
            bremmel::CQueryHandlersRegistry::getInstance()->getHandlers();
        // handleDrag stands on the left of the || so that every drag handler sees the drag, even
        // after another has accepted it. Swapping the operands would stop the calls at the first
        // acceptance.
        for (const auto& entry : handlers)
            if (bremmel::IDragHandler* handler = GetDragHandler(entry.second))
                accepted = handler->handleDrag(drag) || accepted;
        // The result is inverted because true means refusal. With answers true and false, accepted
        // is true and the drag goes on; with no drag handler at all, it is refused.
        return !accepted;
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("OnDragEnter"
                         << ": Exception: " << exceptionText(e));
        return true;
    }
}

void BmCefHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                                       CefRefPtr<CefMenuModel> model)
{
    if (model)
        model->Remove(MENU_ID_VIEW_SOURCE);
}

// A new page title is ignored here.
void BmCefHandler::OnTitleChange(CefRefPtr<CefBrowser>, const CefString&) {}

void BmCefHandler::GetViewRect(CefRefPtr<CefBrowser>, CefRect&) {}

void BmCefHandler::OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const std::vector<CefRect>&, const void*,
                           int, int)
{}

void BmCefHandler::OnPopupSize(CefRefPtr<CefBrowser>, const CefRect&)
{
    BM_APP_LOG_ERROR("On resize!");
}

// Answers a proxy from the saved credentials when it can, otherwise through the dialog in
// retrieveuthCredentials. True promises the framework an answer through the callback, now or
// later; false gives the request up.
bool BmCefHandler::GetAuthCredentials(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, bool isProxy,
                                      const CefString& host, int, const CefString& realm, const CefString&,
                                      CefRefPtr<CefAuthCallback> callback)
{
    try
    {
        BM_APP_LOG_INFO("Received request from CEF for credentials, proxy: " << (isProxy ? 1 : 0));
        if (!isProxy)
        {
            BM_APP_LOG_WARNING("CEF reports that authentication is required, though it's not proxy authentication, "
                               "skipping...");
            return false;
        }
        if (!callback)
            return false;
        const std::string realmText = realm.ToString();
        const std::string hostText = host.ToString();
        bool reuse = false;
        std::string user;
        std::string password;
        {
            std::lock_guard<std::mutex> lock(m_proxyLock);
            // Saved credentials are used once in a row, so a proxy that rejects them is not sent
            // the same pair endlessly. For one realm with a saved user: the first request finds
            // count 0, reuses and sets 1; the second finds 1, resets to 0 and opens the dialog; a
            // third may reuse again.
            if (realmText == m_proxyRealm && !m_proxyUser.empty() && m_proxyReuseCount == 0)
            {
                user = m_proxyUser;
                password = m_proxyPassword;
                ++m_proxyReuseCount;
                reuse = true;
            }
            else
                m_proxyReuseCount = 0;
        }
        if (reuse)
        {
            BM_APP_LOG_INFO("CEF requests proxy credentials, but we have saved credentials for that realm");
            callback->Continue(user, password);
            return true;
        }
        if (CefCurrentlyOn(TID_UI))
            retrieveuthCredentials(browser, hostText, realmText, callback);
        else
        {
            // The task holds a reference to the client and its own copies of the strings, because
            // this call returns before the task runs.
            CefRefPtr<BmCefHandler> self(this);
            CefPostTask(TID_UI, [self, browser, hostText, realmText, callback] {
                self->retrieveuthCredentials(browser, hostText, realmText, callback);
            });
        }
        return true;
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("GetAuthCredentials"
                         << ": Exception: " << exceptionText(e));
        return false;
    }
}

void BmCefHandler::retrieveuthCredentials(CefRefPtr<CefBrowser> browser, const std::string& host,
                                          const std::string& realm, CefRefPtr<CefAuthCallback> callback)
{
    try
    {
        // The dialog is owned here and freed on return. A null one counts as no credentials
        // obtained.
        std::unique_ptr<bremmel::IProxyAuth> dialog(m_proxyAuthFactory ? m_proxyAuthFactory()
                                                                       : bremmel::IProxyAuth::create());
        // Without a browser or host the dialog gets a null parent window.
        CefRefPtr<CefBrowserHost> browserHost = browser ? browser->GetHost() : nullptr;
        const void* parent = browserHost ? browserHost->GetWindowHandle() : nullptr;
        // The dialog works on copies: the lock is never held while it is open.
        std::string user;
        std::string password;
        {
            std::lock_guard<std::mutex> lock(m_proxyLock);
            user = m_proxyUser;
            password = m_proxyPassword;
        }
        // The previous user and password go in as starting values, and the same two strings carry
        // the result out.
        const bool obtained = dialog && dialog->getCredentialsWithUi(parent, realm, host, user, password);
        {
            std::lock_guard<std::mutex> lock(m_proxyLock);
            m_proxyUser = user;
            m_proxyPassword = password;
            // The realm changes only on success, because GetAuthCredentials compares it to decide
            // on reuse.
            if (obtained)
                m_proxyRealm = realm;
        }
        if (!obtained)
        {
            // The callback goes unanswered, which cancels the request.
            BM_APP_LOG_ERROR("Failed to obtain proxy credentials!");
            return;
        }
        // GetAuthCredentials has already turned away a null callback, so it is used unchecked;
        // another caller must do the same.
        callback->Continue(user, password);
        // Transfers are configured with the same credentials, if their configuration exists. The
        // reuse path does not come through here.
        if (bm_transfers::CBmTransfersGlobalConfig* config = bm_transfers::CBmTransfersGlobalConfig::getInstance())
            config->setProxyCredentials(user, password);
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("retrieveuthCredentials"
                         << ": Exception: " << exceptionText(e));
    }
}
