/*
 * Builds the "File" and "Help" menus from one table and turns a chosen id back into an application
 * command. The id lists set each menu's order, while the table gives an id its command, kind and
 * label. createMenu has WindowMenuBarBase make the buttons and fills the models. A choice comes
 * back through the bar's ExecuteCommand to MenuBarExecuteCommand, which looks the id up in the
 * same table and calls the application callback.
 */
#include "bm-mac/Bremmel-CEF/Shell/RootWindowMenu.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"

#include <exception>

namespace bremmel
{

namespace
{

// Top-level menus of the bar take ids from here on, below every item id.
constexpr int firstMenuId = 3;

} // namespace

// An id needs an entry here and a place in one of the lists below: without the entry AddMenuItems
// leaves it out, and without the place it is not shown.
const std::map<int, RootWindowMenu::MenuItemDesc> RootWindowMenu::m_menuItemIdToDescMap = {
    {32500, {quit, plainItem, "E&xit"}},
    {32501, {send_files, plainItem, "Send Files"}},
    {32502, {share_files, plainItem, "Share Files"}},
    {32503, {check_for_updates, plainItem, "Check For Updates..."}},
    {32700, {clear_app_data, plainItem, "Clear App Data And Restart..."}},
    {32701, {open_logs_folder, plainItem, "Open Logs in Explorer"}},
    {32702, {verbose_logging, checkItem, "Enable Verbose Logging"}},
    {32703, {report_issue, plainItem, "Submit App Logs..."}},
    {32704, {about, plainItem, "About Bremmel..."}},
};

const std::vector<int> RootWindowMenu::m_fileMenuIds = {32501, 32502, separatorId, 32503, separatorId, 32500};

const std::vector<int> RootWindowMenu::m_helpMenuIds = {32700, 32701, 32702, 32703, separatorId, 32704};

RootWindowMenu::RootWindowMenu(IApplicationMenuCallback* callback)
    : m_callback(callback), m_menuBar(new WindowMenuBarBase(this, firstMenuId))
{}

RootWindowMenu::~RootWindowMenu()
{
    // The bar's menus hold the bar as their delegate; dropping them lets the bar go.
    m_menuBar->Reset();
}

CefRefPtr<CefPanel> RootWindowMenu::createMenu()
{
    // A second call builds the bar afresh rather than adding a second pair of menus.
    m_menuBar->Reset();
    // Creation order is both the order on the bar and the id order: File gets id 3 and Help gets
    // 4.
    AddFileMenuItems(m_menuBar->CreateMenuModel("&File", nullptr));
    AddHelpMenuItems(m_menuBar->CreateMenuModel("&Help", nullptr));
    return m_menuBar->GetMenuPanel();
}

bool RootWindowMenu::GetItemDataForId(int commandId, MenuItemDesc& desc)
{
    const auto it = m_menuItemIdToDescMap.find(commandId);
    if (it == m_menuItemIdToDescMap.end())
        return false;
    desc = it->second;
    return true;
}

void RootWindowMenu::AddMenuItems(CefRefPtr<CefMenuModel> menuModel, const std::vector<int>& ids)
{
    if (!menuModel)
        return;
    for (const int id : ids)
    {
        // Tested before the lookup because 10001 has no table entry and would otherwise be dropped
        // as an unknown id.
        if (id == separatorId)
        {
            menuModel->AddSeparator();
            continue;
        }
        MenuItemDesc desc;
        if (!GetItemDataForId(id, desc))
            continue;
        if (desc.kind == checkItem)
            menuModel->AddCheckItem(id, desc.label);
        else
            menuModel->AddItem(id, desc.label);
    }
}

void RootWindowMenu::AddFileMenuItems(CefRefPtr<CefMenuModel> menuModel)
{
    AddMenuItems(menuModel, m_fileMenuIds);
}

void RootWindowMenu::AddHelpMenuItems(CefRefPtr<CefMenuModel> menuModel)
{
    AddMenuItems(menuModel, m_helpMenuIds);
}

void RootWindowMenu::MenuBarExecuteCommand(CefRefPtr<CefMenuModel> menuModel, int commandId,
                                           cef_event_flags_t eventFlags)
{
    MenuItemDesc desc;
    if (!GetItemDataForId(commandId, desc) || !m_callback)
        return;
    Poco::Any data;
    // The bar has already flipped the tick, so ticking 32702 sends true with verbose_logging. For
    // plain items the Any stays empty, so a receiver must not extract a bool from it.
    if (desc.kind == checkItem)
        data = menuModel ? menuModel->IsChecked(commandId) : false;
    // The command runs inside the engine's menu callback, which must not see an exception.
    try
    {
        m_callback->onMenuItemSelected(desc.command, data);
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("Menu command " << commandId << " failed: " << e.what());
    }
}

} // namespace bremmel
