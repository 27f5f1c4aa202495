/*
 * Keeps a row of menu buttons and their models in step and moves between open menus by mouse or
 * keyboard. CreateMenuModel adds a button to the panel and a model to m_models at the same index,
 * and ids count up from m_firstMenuId, so button, model and id can be worked out from one another.
 * A press leads to OnMenuButtonPressed, which shows the model; a chosen item leads through
 * ExecuteCommand to the callback. Keyboard moves go through triggerNextMenu, and
 * m_lastNavWithKeyboard remembers them until a top-level menu closes or the mouse leaves the bar.
 */
#include "bm-mac/Bremmel-CEF/Shell/WindowMenuBarBase.h"

#include "bm-mac/Bremmel-CEF/Shell/bm_controls_styling.h"

#include <cwctype>
#include <stdexcept>

namespace bremmel
{

namespace
{

// Menu buttons share one group, so keyboard focus moves among them as among radio buttons.
constexpr int menuButtonGroupId = 100;

// The menu shows below the button with its left edge a little inside the button's.
constexpr int menuInset = 4;

} // namespace

WindowMenuBarBase::WindowMenuBarBase(ICallback* callback, int firstMenuId)
    : m_callback(callback), m_firstMenuId(firstMenuId), m_nextMenuId(firstMenuId)
{
    if (!callback || firstMenuId <= 0)
        throw std::invalid_argument("WindowMenuBarBase");
    // Made here so that GetMenuPanel has a panel to answer even before the first menu is created.
    ensurePanel();
}

void WindowMenuBarBase::ensurePanel()
{
    if (m_panel)
        return;
    m_panel = CefPanel::CreatePanel(nullptr);
    bm_controls_styling::ApplyTo(m_panel);
    CefBoxLayoutSettings settings;
    settings.horizontal = true;
    m_panel->SetToBoxLayout(settings);
}

// "&File" gives 'f'. In "A&&B &C" the doubled pair is stepped over and the result is 'c'. A lone
// "&" at the end has no following character, so the loop stops before it.
char16_t WindowMenuBarBase::mnemonicOf(const CefString& label)
{
    const std::u16string& text = label.ToString16();
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
    {
        if (text[i] != u'&')
            continue;
        if (text[i + 1] == u'&')
        {
            ++i;
            continue;
        }
        return static_cast<char16_t>(std::towlower(static_cast<std::wint_t>(text[i + 1])));
    }
    return 0;
}

CefRefPtr<CefMenuModel> WindowMenuBarBase::CreateMenuModel(const CefString& label, int* menuId)
{
    ensurePanel();
    // The id minus m_firstMenuId must equal the index in m_models and in the panel: with a first
    // id of 3, the third menu gets id 5 and index 2. Adding another child view to the panel would
    // break buttonAt.
    const int id = m_nextMenuId++;
    if (menuId)
        *menuId = id;

    CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(static_cast<CefMenuModelDelegate*>(this));
    bm_controls_styling::ApplyTo(model);
    m_models.push_back(model);

    CefRefPtr<CefMenuButton> button = CefMenuButton::CreateMenuButton(static_cast<CefMenuButtonDelegate*>(this), label);
    button->SetID(id);
    bm_controls_styling::ApplyTo(button.get());
    button->SetInkDropEnabled(true);
    button->SetGroupID(menuButtonGroupId);
    m_panel->AddChildView(button.get());

    // Labels without a mnemonic yield 0 and get no entry. If two labels share a character, the
    // later menu takes it over.
    if (const char16_t mnemonic = mnemonicOf(label))
        m_mnemonics[mnemonic] = id;
    return model;
}

CefRefPtr<CefMenuModel> WindowMenuBarBase::GetMenuModel(int menuId) const
{
    if (!HasMenuId(menuId))
        return nullptr;
    return m_models[static_cast<std::size_t>(menuId - m_firstMenuId)];
}

bool WindowMenuBarBase::HasMenuId(int menuId) const
{
    return menuId >= m_firstMenuId && menuId < m_nextMenuId;
}

CefRefPtr<CefPanel> WindowMenuBarBase::GetMenuPanel()
{
    return m_panel;
}

void WindowMenuBarBase::Reset()
{
    m_panel = nullptr;
    m_models.clear();
    m_mnemonics.clear();
    // Rewound together with clearing m_models; otherwise the next id would no longer match its
    // index.
    m_nextMenuId = m_firstMenuId;
}

CefRefPtr<CefMenuButton> WindowMenuBarBase::buttonAt(int index) const
{
    if (!m_panel)
        return nullptr;
    CefRefPtr<CefView> view = m_panel->GetChildViewAt(index);
    CefRefPtr<CefButton> button = view ? view->AsButton() : nullptr;
    CefRefPtr<CefLabelButton> labelButton = button ? button->AsLabelButton() : nullptr;
    return labelButton ? labelButton->AsMenuButton() : nullptr;
}

int WindowMenuBarBase::activeMenuIndex() const
{
    for (std::size_t i = 0; i < m_models.size(); ++i)
    {
        CefRefPtr<CefMenuButton> button = buttonAt(static_cast<int>(i));
        if (button && button->GetState() == CEF_BUTTON_STATE_PRESSED)
            return static_cast<int>(i);
    }
    return -1;
}

void WindowMenuBarBase::OnMenuButtonPressed(CefRefPtr<CefMenuButton> menuButton, const CefPoint& screenPoint,
                                            CefRefPtr<CefMenuButtonPressedLock> lock)
{
    CefRefPtr<CefMenuModel> model = menuButton ? GetMenuModel(menuButton->GetID()) : nullptr;
    if (!model)
        return;
    // The press point is the button's far corner; the menu's left edge goes near the button's.
    CefPoint point = screenPoint;
    // With a button from x = 100 to 160, the press point is 160 and the width 60, so the menu
    // starts at 160 - 56 = 104.
    point.x -= menuButton->GetBounds().width - menuInset;

    // Replacing an open menu closes it, which would clear the flag: the new menu keeps how it was reached.
    const bool lastNavWithKeyboard = m_lastNavWithKeyboard;
    menuButton->ShowMenu(model, point, CEF_MENU_ANCHOR_TOPLEFT);
    m_lastNavWithKeyboard = lastNavWithKeyboard;
}

void WindowMenuBarBase::ExecuteCommand(CefRefPtr<CefMenuModel> menuModel, int commandId, cef_event_flags_t eventFlags)
{
    // Flipped before the callback runs, so that a callback reading IsChecked sees the new state.
    if (menuModel && menuModel->GetType(commandId) == MENUITEMTYPE_CHECK)
        menuModel->SetChecked(commandId, !menuModel->IsChecked(commandId));
    m_callback->MenuBarExecuteCommand(menuModel, commandId, eventFlags);
}

void WindowMenuBarBase::MouseOutsideMenu(CefRefPtr<CefMenuModel> menuModel, const CefPoint& screenPoint)
{
    if (!m_panel)
        return;
    CefRefPtr<CefWindow> window = m_panel->GetWindow();
    if (!window)
        return;
    // Two copies, as each conversion rewrites its point in place: button bounds are tested in the
    // panel's coordinates, the panel's own bounds in the window's.
    CefPoint windowPoint = screenPoint;
    CefPoint panelPoint = screenPoint;
    if (!window->ConvertPointFromScreen(windowPoint) || !m_panel->ConvertPointFromScreen(panelPoint))
        return;

    const int active = activeMenuIndex();
    for (std::size_t i = 0; i < m_models.size(); ++i)
    {
        CefRefPtr<CefMenuButton> button = buttonAt(static_cast<int>(i));
        if (button && button->GetBounds().Contains(panelPoint))
        {
            // The menu already open is left alone; triggering it on each mouse move would reopen
            // it.
            if (static_cast<int>(i) != active)
                button->TriggerMenu();
            return;
        }
    }
    if (m_lastNavWithKeyboard && !m_panel->GetBounds().Contains(windowPoint))
        m_lastNavWithKeyboard = false;
}

void WindowMenuBarBase::UnhandledOpenSubmenu(CefRefPtr<CefMenuModel> menuModel, bool isRtl)
{
    // An offset of -1 is the menu created before the active one. Right-to-left layouts mirror the
    // bar, so the sign turns round.
    triggerNextMenu(isRtl ? 1 : -1);
}

void WindowMenuBarBase::UnhandledCloseSubmenu(CefRefPtr<CefMenuModel> menuModel, bool isRtl)
{
    triggerNextMenu(isRtl ? -1 : 1);
}

void WindowMenuBarBase::triggerNextMenu(int offset)
{
    const int count = static_cast<int>(m_models.size());
    const int active = activeMenuIndex();
    if (count == 0 || active < 0)
        return;
    // The remainder keeps the sign of the dividend: with two menus, going back from index 0 gives
    // -1 % 2 = -1, and adding 2 wraps to index 1. The test for an empty bar above also keeps this
    // from dividing by zero.
    int target = (active + offset) % count;
    if (target < 0)
        target += count;

    // An active index implies that buttonAt found a panel, so m_panel is not null here.
    if (CefRefPtr<CefWindow> window = m_panel->GetWindow())
        window->CancelMenu();
    // Set after CancelMenu, since MenuClosed clears the flag, and before TriggerMenu, since
    // OnMenuButtonPressed saves and restores the value it finds.
    m_lastNavWithKeyboard = true;

    CefRefPtr<CefMenuButton> button = buttonAt(target);
    if (!button)
        return;
    if (button->IsFocusable())
        button->RequestFocus();
    button->TriggerMenu();
}

void WindowMenuBarBase::MenuClosed(CefRefPtr<CefMenuModel> menuModel)
{
    // Matches top-level models alone, so closing a sub-menu leaves the keyboard flag as it was.
    for (const CefRefPtr<CefMenuModel>& model : m_models)
        if (model.get() == menuModel.get())
        {
            m_lastNavWithKeyboard = false;
            return;
        }
}

} // namespace bremmel
