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

class CefMenuModel;

enum cef_menu_item_type_t
{
    MENUITEMTYPE_NONE,
    MENUITEMTYPE_COMMAND,
    MENUITEMTYPE_CHECK,
    MENUITEMTYPE_RADIO,
    MENUITEMTYPE_SEPARATOR,
    MENUITEMTYPE_SUBMENU,
};

// The parts of a menu that can be given their own colour.
enum cef_menu_color_type_t
{
    CEF_MENU_COLOR_TEXT,
    CEF_MENU_COLOR_TEXT_HOVERED,
    CEF_MENU_COLOR_TEXT_ACCELERATOR,
    CEF_MENU_COLOR_TEXT_ACCELERATOR_HOVERED,
    CEF_MENU_COLOR_BACKGROUND,
    CEF_MENU_COLOR_BACKGROUND_HOVERED,
    CEF_MENU_COLOR_COUNT,
};

// What a shown menu tells its owner. Every call comes on the UI thread, with the top-level model the
// delegate was given to (also for items of its sub-menus).
class CefMenuModelDelegate : public CefBaseRefCounted
{
public:
    virtual void ExecuteCommand(CefRefPtr<CefMenuModel> menuModel, int commandId, cef_event_flags_t eventFlags) = 0;
    // The mouse moved outside the open menu, to that point on the screen.
    virtual void MouseOutsideMenu(CefRefPtr<CefMenuModel> menuModel, const CefPoint& screenPoint) {}
    // The key that opens a sub-menu was pressed on an item that has none.
    virtual void UnhandledOpenSubmenu(CefRefPtr<CefMenuModel> menuModel, bool isRtl) {}
    // The key that closes a sub-menu was pressed in a menu that is no sub-menu.
    virtual void UnhandledCloseSubmenu(CefRefPtr<CefMenuModel> menuModel, bool isRtl) {}
    virtual void MenuWillShow(CefRefPtr<CefMenuModel> menuModel) {}
    virtual void MenuClosed(CefRefPtr<CefMenuModel> menuModel) {}
    virtual bool FormatLabel(CefRefPtr<CefMenuModel> menuModel, CefString& label) { return false; }
};

// A menu's entries: a context menu the client may change before it is shown, or a menu the
// application builds for a menu button. Entries are found by command id among this menu's own entries
// (not its sub-menus'); a separator has no command id.
class CefMenuModel : public CefBaseRefCounted
{
public:
    // Without a delegate: the default menu of a page (back, forward, reload, print, view source), as the
    // framework hands it to the context menu handler. With one: an empty menu reporting to it.
    static CefRefPtr<CefMenuModel> CreateMenuModel(CefRefPtr<CefMenuModelDelegate> delegate);

    std::size_t GetCount() const { return m_items.size(); }
    bool AddItem(int commandId, const CefString& label);
    bool AddCheckItem(int commandId, const CefString& label);
    bool AddSeparator();
    // The new sub-menu, which reports to this menu's delegate.
    CefRefPtr<CefMenuModel> AddSubMenu(int commandId, const CefString& label);
    bool Clear();
    // Removes the entry of that command; false when there is none.
    bool Remove(int commandId);
    bool RemoveAt(std::size_t index);
    int GetIndexOf(int commandId) const;
    int GetCommandIdAt(std::size_t index) const;
    CefString GetLabel(int commandId) const;
    CefString GetLabelAt(std::size_t index) const;
    cef_menu_item_type_t GetType(int commandId) const;
    cef_menu_item_type_t GetTypeAt(std::size_t index) const;
    CefRefPtr<CefMenuModel> GetSubMenu(int commandId) const;
    CefRefPtr<CefMenuModel> GetSubMenuAt(std::size_t index) const;
    // Check items only.
    bool IsChecked(int commandId) const;
    bool SetChecked(int commandId, bool checked);

    // Index -1 sets (or reads) the colour of every entry that has none of its own.
    bool SetColor(int commandId, cef_menu_color_type_t colorType, cef_color_t color);
    bool SetColorAt(int index, cef_menu_color_type_t colorType, cef_color_t color);
    bool GetColor(int commandId, cef_menu_color_type_t colorType, cef_color_t& color) const;
    bool GetColorAt(int index, cef_menu_color_type_t colorType, cef_color_t& color) const;

    CefRefPtr<CefMenuModelDelegate> GetDelegate() const { return m_delegate; }

private:
    struct Item
    {
        int commandId;
        CefString label;
        cef_menu_item_type_t type;
        bool checked = false;
        CefRefPtr<CefMenuModel> subMenu;
        cef_color_t colors[CEF_MENU_COLOR_COUNT] = {};
        bool colorSet[CEF_MENU_COLOR_COUNT] = {};
    };
    CefMenuModel() = default;
    Item* find(int commandId);
    const Item* find(int commandId) const;
    bool add(int commandId, const CefString& label, cef_menu_item_type_t type);

    CefRefPtr<CefMenuModelDelegate> m_delegate;
    std::vector<Item> m_items;
    cef_color_t m_defaultColors[CEF_MENU_COLOR_COUNT] = {};
    bool m_defaultColorSet[CEF_MENU_COLOR_COUNT] = {};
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
