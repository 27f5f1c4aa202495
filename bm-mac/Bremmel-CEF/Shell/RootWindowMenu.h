#pragma once

#include "bm-mac/Bremmel-CEF/Shell/IApplicationMenuCallback.h"
#include "bm-mac/Bremmel-CEF/Shell/WindowMenuBarBase.h"

#include <map>
#include <string>
#include <vector>

namespace bremmel
{

// The application's menu bar on engine-drawn windows, "&File" and "&Help", whose commands go to the
// application menu callback.
class RootWindowMenu : public WindowMenuBarBase::ICallback
{
public:
    enum MenuItemKind
    {
        plainItem = 1,
        checkItem = 2,
    };

    struct MenuItemDesc
    {
        app_menu_item_types command;
        MenuItemKind kind;
        std::string label;
    };

    // Stands for a separator in the menus' id lists.
    static constexpr int separatorId = 10001;
    static const std::map<int, MenuItemDesc> m_menuItemIdToDescMap;
    static const std::vector<int> m_fileMenuIds;
    static const std::vector<int> m_helpMenuIds;

    // `callback` may be null (the menu then reports nothing); not owned.
    explicit RootWindowMenu(IApplicationMenuCallback* callback);
    ~RootWindowMenu() override;
    RootWindowMenu(const RootWindowMenu&) = delete;
    RootWindowMenu& operator=(const RootWindowMenu&) = delete;

    // Builds both menus and answers the bar's panel.
    CefRefPtr<CefPanel> createMenu();

    // Reports a command of the table with its data: a check item's new state as a bool, nothing for the
    // others. Other ids are ignored.
    void MenuBarExecuteCommand(CefRefPtr<CefMenuModel> menuModel, int commandId, cef_event_flags_t eventFlags) override;

    // The table's entry for that id; false when there is none.
    static bool GetItemDataForId(int commandId, MenuItemDesc& desc);
    // Appends the items of `ids` (separators for separatorId, check items for their kind); ids not in
    // the table are left out.
    static void AddMenuItems(CefRefPtr<CefMenuModel> menuModel, const std::vector<int>& ids);
    static void AddFileMenuItems(CefRefPtr<CefMenuModel> menuModel);
    static void AddHelpMenuItems(CefRefPtr<CefMenuModel> menuModel);

    CefRefPtr<WindowMenuBarBase> menuBar() const { return m_menuBar; }

private:
    IApplicationMenuCallback* m_callback;
    CefRefPtr<WindowMenuBarBase> m_menuBar;
};

} // namespace bremmel
