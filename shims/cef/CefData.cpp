#include "shims/cef/CefData.h"

CefRefPtr<CefDragData> CefDragData::Create()
{
    return new CefDragData();
}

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
    model->AddItem(MENU_ID_BACK, "Back");
    model->AddItem(MENU_ID_FORWARD, "Forward");
    model->AddSeparator();
    model->AddItem(MENU_ID_RELOAD, "Reload");
    model->AddSeparator();
    model->AddItem(MENU_ID_PRINT, "Print...");
    model->AddItem(MENU_ID_VIEW_SOURCE, "View Source");
    return model;
}

bool CefMenuModel::AddItem(int commandId, const CefString& label)
{
    m_items.push_back(Item{commandId, label});
    return true;
}

bool CefMenuModel::AddSeparator()
{
    m_items.push_back(Item{-1, CefString()});
    return true;
}

bool CefMenuModel::Clear()
{
    m_items.clear();
    return true;
}

bool CefMenuModel::Remove(int commandId)
{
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

int CefMenuModel::GetCommandIdAt(std::size_t index) const
{
    return index < m_items.size() ? m_items[index].commandId : -1;
}

CefString CefMenuModel::GetLabel(int commandId) const
{
    const int index = GetIndexOf(commandId);
    return index >= 0 ? m_items[static_cast<std::size_t>(index)].label : CefString();
}

CefRefPtr<CefContextMenuParams> CefContextMenuParams::Create(int x, int y, const CefString& pageUrl)
{
    CefRefPtr<CefContextMenuParams> params = new CefContextMenuParams();
    params->m_x = x;
    params->m_y = y;
    params->m_pageUrl = pageUrl;
    return params;
}
