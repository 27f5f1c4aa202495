#pragma once

#include "shims/cef/CefRefPtr.h"
#include "shims/cef/CefString.h"
#include "shims/cef/CefTypes.h"

#include <vector>

// What is being dragged over a browser window: files, an HTML fragment, a link or text.
class CefDragData : public CefBaseRefCounted
{
public:
    static CefRefPtr<CefDragData> Create();

    bool IsLink() const { return !m_linkUrl.empty(); }
    bool IsFragment() const { return !m_fragmentHtml.empty() || !m_fragmentText.empty(); }
    bool IsFile() const { return !m_fileNames.empty(); }
    CefString GetLinkURL() const { return m_linkUrl; }
    CefString GetFragmentText() const { return m_fragmentText; }
    CefString GetFragmentHtml() const { return m_fragmentHtml; }
    bool GetFileNames(std::vector<CefString>& names) const;

    void SetLinkURL(const CefString& url) { m_linkUrl = url; }
    void SetFragmentText(const CefString& text) { m_fragmentText = text; }
    void SetFragmentHtml(const CefString& html) { m_fragmentHtml = html; }
    void AddFile(const CefString& path, const CefString& displayName);

private:
    CefDragData() = default;
    CefString m_linkUrl;
    CefString m_fragmentText;
    CefString m_fragmentHtml;
    std::vector<CefString> m_fileNames;
    IMPLEMENT_REFCOUNTING(CefDragData);
};

class CefMenuModelDelegate : public CefBaseRefCounted
{
};

// A context menu's entries, which the client may change before it is shown.
class CefMenuModel : public CefBaseRefCounted
{
public:
    // The default menu of a page: back, forward, reload, print, view source.
    static CefRefPtr<CefMenuModel> CreateMenuModel(CefRefPtr<CefMenuModelDelegate> delegate);

    std::size_t GetCount() const { return m_items.size(); }
    bool AddItem(int commandId, const CefString& label);
    bool AddSeparator();
    bool Clear();
    // Removes the entry of that command; false when there is none.
    bool Remove(int commandId);
    bool RemoveAt(std::size_t index);
    int GetIndexOf(int commandId) const;
    int GetCommandIdAt(std::size_t index) const;
    CefString GetLabel(int commandId) const;

private:
    struct Item
    {
        int commandId;
        CefString label;
    };
    CefMenuModel() = default;
    std::vector<Item> m_items;
    IMPLEMENT_REFCOUNTING(CefMenuModel);
};

// Where a context menu was opened.
class CefContextMenuParams : public CefBaseRefCounted
{
public:
    static CefRefPtr<CefContextMenuParams> Create(int x, int y, const CefString& pageUrl);
    int GetXCoord() const { return m_x; }
    int GetYCoord() const { return m_y; }
    CefString GetPageUrl() const { return m_pageUrl; }

private:
    CefContextMenuParams() = default;
    int m_x = 0;
    int m_y = 0;
    CefString m_pageUrl;
    IMPLEMENT_REFCOUNTING(CefContextMenuParams);
};

// Answer to a JavaScript alert, confirm or prompt that the client shows itself.
class CefJSDialogCallback : public CefBaseRefCounted
{
public:
    virtual void Continue(bool success, const CefString& userInput) = 0;
};

// Answer to a request for credentials (a proxy or a server).
class CefAuthCallback : public CefBaseRefCounted
{
public:
    virtual void Continue(const CefString& username, const CefString& password) = 0;
    virtual void Cancel() = 0;
};
