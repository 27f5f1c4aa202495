/*
 * Builds and edits the data objects handed to a browser's handlers: the contents of a drag, the
 * entries of a menu and the place where a context menu was opened. A menu is a vector of entries
 * in display order, and nearly all its work goes through two steps: appending an entry at the end,
 * and turning a command id into an index by a linear search. Lookups by id or index answer a
 * neutral value (-1, an empty label, type NONE, null or false) when nothing matches. Nothing here
 * takes a lock.
 */
#include "shims/cef/CefData.h"

CefRefPtr<CefDragData> CefDragData::Create()
{
    return new CefDragData();
}

// Replaces the contents of `names` rather than adding to them, so a drag without files leaves the
// vector empty and returns false.
bool CefDragData::GetFileNames(std::vector<CefString>& names) const
{
    names = m_fileNames;
    return !m_fileNames.empty();
}

void CefDragData::AddFile(const CefString& path, const CefString& displayName)
{
    m_fileNames.push_back(path);
}

CefRefPtr<CefMenuModel> CefMenuModel::CreateMenuModel(CefRefPtr<CefMenuModelDelegate> delegate)
{
    CefRefPtr<CefMenuModel> model = new CefMenuModel();
    model->m_delegate = delegate;
    if (delegate)
        return model;
    model->AddItem(MENU_ID_BACK, "Back");
    model->AddItem(MENU_ID_FORWARD, "Forward");
    model->AddSeparator();
    model->AddItem(MENU_ID_RELOAD, "Reload");
    model->AddSeparator();
    model->AddItem(MENU_ID_PRINT, "Print...");
    model->AddItem(MENU_ID_VIEW_SOURCE, "View Source");
    return model;
}

bool CefMenuModel::add(int commandId, const CefString& label, cef_menu_item_type_t type)
{
    // Neither the command id nor the type has a default in Item, so whoever builds one must set
    // both. Ids are not checked for duplicates: a second entry with the same id is stored, but
    // lookups by id find the first.
    Item item;
    item.commandId = commandId;
    item.label = label;
    item.type = type;
    m_items.push_back(item);
    return true;
}

bool CefMenuModel::AddItem(int commandId, const CefString& label)
{
    return add(commandId, label, MENUITEMTYPE_COMMAND);
}

bool CefMenuModel::AddCheckItem(int commandId, const CefString& label)
{
    return add(commandId, label, MENUITEMTYPE_CHECK);
}

bool CefMenuModel::AddSeparator()
{
    Item item;
    // GetIndexOf refuses negative ids, so a separator can be reached or removed by its index only,
    // never by Remove(-1).
    item.commandId = -1;
    item.type = MENUITEMTYPE_SEPARATOR;
    m_items.push_back(item);
    return true;
}

CefRefPtr<CefMenuModel> CefMenuModel::AddSubMenu(int commandId, const CefString& label)
{
    if (!add(commandId, label, MENUITEMTYPE_SUBMENU))
        return nullptr;
    CefRefPtr<CefMenuModel> subMenu = new CefMenuModel();
    subMenu->m_delegate = m_delegate;
    // The entry appended just above is still the last one, so the sub-menu is attached to it. The
    // entry and the caller then share the same model, and items added later through the returned
    // reference show up in this menu.
    m_items.back().subMenu = subMenu;
    return subMenu;
}

bool CefMenuModel::Clear()
{
    // Only the entries go; the delegate and the menu's default colours stay and apply to entries
    // added afterwards.
    m_items.clear();
    return true;
}

bool CefMenuModel::Remove(int commandId)
{
    // Takes out the first entry with that id; the entries behind it move down by one, so indexes
    // read earlier no longer fit.
    const int index = GetIndexOf(commandId);
    return index >= 0 && RemoveAt(static_cast<std::size_t>(index));
}

bool CefMenuModel::RemoveAt(std::size_t index)
{
    if (index >= m_items.size())
        return false;
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

int CefMenuModel::GetIndexOf(int commandId) const
{
    if (commandId < 0)
        return -1;
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].commandId == commandId)
            return static_cast<int>(i);
    return -1;
}

// The pointer leads into m_items and holds only until an entry is added or removed.
CefMenuModel::Item* CefMenuModel::find(int commandId)
{
    const int index = GetIndexOf(commandId);
    return index >= 0 ? &m_items[static_cast<std::size_t>(index)] : nullptr;
}

const CefMenuModel::Item* CefMenuModel::find(int commandId) const
{
    const int index = GetIndexOf(commandId);
    return index >= 0 ? &m_items[static_cast<std::size_t>(index)] : nullptr;
}

int CefMenuModel::GetCommandIdAt(std::size_t index) const
{
    return index < m_items.size() ? m_items[index].commandId : -1;
}

CefString CefMenuModel::GetLabel(int commandId) const
{
    const Item* item = find(commandId);
    return item ? item->label : CefString();
}

CefString CefMenuModel::GetLabelAt(std::size_t index) const
{
    return index < m_items.size() ? m_items[index].label : CefString();
}

cef_menu_item_type_t CefMenuModel::GetType(int commandId) const
{
    const Item* item = find(commandId);
    return item ? item->type : MENUITEMTYPE_NONE;
}

cef_menu_item_type_t CefMenuModel::GetTypeAt(std::size_t index) const
{
    return index < m_items.size() ? m_items[index].type : MENUITEMTYPE_NONE;
}

CefRefPtr<CefMenuModel> CefMenuModel::GetSubMenu(int commandId) const
{
    const Item* item = find(commandId);
    return item ? item->subMenu : nullptr;
}

CefRefPtr<CefMenuModel> CefMenuModel::GetSubMenuAt(std::size_t index) const
{
    return index < m_items.size() ? m_items[index].subMenu : nullptr;
}

bool CefMenuModel::IsChecked(int commandId) const
{
    const Item* item = find(commandId);
    return item && item->type == MENUITEMTYPE_CHECK && item->checked;
}

bool CefMenuModel::SetChecked(int commandId, bool checked)
{
    Item* item = find(commandId);
    if (!item || item->type != MENUITEMTYPE_CHECK)
        return false;
    item->checked = checked;
    return true;
}

bool CefMenuModel::SetColor(int commandId, cef_menu_color_type_t colorType, cef_color_t color)
{
    // A negative id means the menu's default colour, while an unknown id of 0 or more fails. In a
    // menu without command 500, SetColor(500, ...) returns false and SetColor(-1, ...) sets the
    // default.
    if (commandId < 0)
        return SetColorAt(-1, colorType, color);
    const int index = GetIndexOf(commandId);
    return index >= 0 && SetColorAt(index, colorType, color);
}

bool CefMenuModel::SetColorAt(int index, cef_menu_color_type_t colorType, cef_color_t color)
{
    // With three entries the accepted indexes are -1 to 2. The size is cast to int because -1
    // compared with an unsigned size would turn into a huge number and be refused.
    if (colorType < 0 || colorType >= CEF_MENU_COLOR_COUNT || index < -1 || index >= static_cast<int>(m_items.size()))
        return false;
    if (index == -1)
    {
        m_defaultColors[colorType] = color;
        m_defaultColorSet[colorType] = true;
        return true;
    }
    Item& item = m_items[static_cast<std::size_t>(index)];
    item.colors[colorType] = color;
    // The flag is kept apart from the value so that an entry explicitly given colour 0 differs
    // from one that falls back to the default.
    item.colorSet[colorType] = true;
    return true;
}

bool CefMenuModel::GetColor(int commandId, cef_menu_color_type_t colorType, cef_color_t& color) const
{
    if (commandId < 0)
        return GetColorAt(-1, colorType, color);
    const int index = GetIndexOf(commandId);
    return index >= 0 && GetColorAt(index, colorType, color);
}

bool CefMenuModel::GetColorAt(int index, cef_menu_color_type_t colorType, cef_color_t& color) const
{
    // On false `color` is left as the caller had it. True means only that the arguments were
    // valid, not that a colour was ever set.
    if (colorType < 0 || colorType >= CEF_MENU_COLOR_COUNT || index < -1 || index >= static_cast<int>(m_items.size()))
        return false;
    if (index >= 0 && m_items[static_cast<std::size_t>(index)].colorSet[colorType])
    {
        color = m_items[static_cast<std::size_t>(index)].colors[colorType];
        return true;
    }
    // An entry without a colour of its own shows the menu's default; none set gives 0 (the system's).
    color = m_defaultColorSet[colorType] ? m_defaultColors[colorType] : 0;
    return true;
}

CefRefPtr<CefContextMenuParams> CefContextMenuParams::Create(int x, int y, const CefString& pageUrl)
{
    CefRefPtr<CefContextMenuParams> params = new CefContextMenuParams();
    params->m_x = x;
    params->m_y = y;
    params->m_pageUrl = pageUrl;
    return params;
}
