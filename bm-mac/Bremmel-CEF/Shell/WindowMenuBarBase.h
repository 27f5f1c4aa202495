#pragma once

#include "shims/cef/CefViews.h"

#include <map>
#include <vector>

namespace bremmel
{

// A menu bar made of views: a horizontal panel with one menu button a top-level menu. The button shows
// its menu under itself; while a menu is open, the arrow keys past its ends and the mouse over another
// button move to the neighbouring menu, as in a native menu bar. Commands go to the callback, check
// items ticked or unticked first. Top-level menus get consecutive ids from the first id on.
// UI thread only.
class WindowMenuBarBase : public CefMenuButtonDelegate, public CefMenuModelDelegate
{
public:
    class ICallback
    {
    public:
        virtual ~ICallback() = default;
        // A command chosen in `menuModel`, a check item's state already changed.
        virtual void MenuBarExecuteCommand(CefRefPtr<CefMenuModel> menuModel, int commandId,
                                           cef_event_flags_t eventFlags) = 0;
    };

    // Throws std::invalid_argument ("WindowMenuBarBase") for a null callback or a first id below 1.
    // `callback` is not owned and must outlive the bar, or call Reset() before it goes.
    WindowMenuBarBase(ICallback* callback, int firstMenuId);

    // A new top-level menu under a button labelled `label`; its id goes to `menuId` when given.
    CefRefPtr<CefMenuModel> CreateMenuModel(const CefString& label, int* menuId);
    // The top-level menu of that id, or null.
    CefRefPtr<CefMenuModel> GetMenuModel(int menuId) const;
    bool HasMenuId(int menuId) const;
    // The bar's panel, or null after Reset().
    CefRefPtr<CefPanel> GetMenuPanel();
    // Drops the panel, the menus and their mnemonics; ids start from the first one again, in a new
    // panel that the next CreateMenuModel makes.
    void Reset();

    // The mnemonic character of each top-level menu (lower case) with its id.
    const std::map<char16_t, int>& mnemonics() const { return m_mnemonics; }
    bool lastNavigationWasByKeyboard() const { return m_lastNavWithKeyboard; }

    // The character after the first single "&" of a label, lower-cased; 0 when there is none ("&&" is
    // a literal "&").
    static char16_t mnemonicOf(const CefString& label);

    // CefMenuButtonDelegate
    void OnMenuButtonPressed(CefRefPtr<CefMenuButton> menuButton, const CefPoint& screenPoint,
                             CefRefPtr<CefMenuButtonPressedLock> lock) override;

    // CefMenuModelDelegate
    void ExecuteCommand(CefRefPtr<CefMenuModel> menuModel, int commandId, cef_event_flags_t eventFlags) override;
    void MouseOutsideMenu(CefRefPtr<CefMenuModel> menuModel, const CefPoint& screenPoint) override;
    void UnhandledOpenSubmenu(CefRefPtr<CefMenuModel> menuModel, bool isRtl) override;
    void UnhandledCloseSubmenu(CefRefPtr<CefMenuModel> menuModel, bool isRtl) override;
    void MenuClosed(CefRefPtr<CefMenuModel> menuModel) override;

private:
    void ensurePanel();
    CefRefPtr<CefMenuButton> buttonAt(int index) const;
    // Index of the menu whose button is pressed, or -1.
    int activeMenuIndex() const;
    void triggerNextMenu(int offset);

    ICallback* m_callback;
    const int m_firstMenuId;
    int m_nextMenuId;
    CefRefPtr<CefPanel> m_panel;
    std::vector<CefRefPtr<CefMenuModel>> m_models;
    std::map<char16_t, int> m_mnemonics;
    bool m_lastNavWithKeyboard = false;
    IMPLEMENT_REFCOUNTING(WindowMenuBarBase);
};

} // namespace bremmel
