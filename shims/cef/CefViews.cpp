/*
 * Keeps a tree of view records and plays out window, menu, button and browser-view behaviour on it
 * without drawing. Panels own their children and place them in Layout, while a child finds its
 * window by climbing plain parent pointers. A top-level window is held by a live list; creation
 * and destruction each finish in a posted UI task, so delegates hear of them after the call that
 * caused them. Each window has at most one open menu, and showing or closing it also holds or
 * releases the button it came from. ViewsDriver enters through the same private methods to act as
 * the user.
 */
#include "shims/cef/CefViews.h"

#include "shims/cef/BrowserProcess.h"
#include "shims/cef/CefTask.h"
#include "shims/macos/RunLoop.h"

#include <algorithm>
#include <chrono>

namespace
{

// Top-level windows from creation until destruction; like the screen's windows, they live while open
// even when nobody else holds them. UI thread only.
std::vector<CefRefPtr<CefWindow>>& liveWindows()
{
    // Never freed: windows still open at exit stay reachable instead of being torn down after the
    // framework's other globals.
    static auto* windows = new std::vector<CefRefPtr<CefWindow>>();
    return *windows;
}

// Together with crossAxis this lets the layout code be written once for rows and columns: a 40x20
// size is 40 along and 20 across in a row, 20 along and 40 across in a column.
int mainAxis(const CefSize& size, bool horizontal)
{
    return horizontal ? size.width : size.height;
}

int crossAxis(const CefSize& size, bool horizontal)
{
    return horizontal ? size.height : size.width;
}

// The command in that menu or one of its sub-menus.
bool menuHasCommand(CefRefPtr<CefMenuModel> model, int commandId)
{
    for (std::size_t i = 0; i < model->GetCount(); ++i)
    {
        const cef_menu_item_type_t type = model->GetTypeAt(i);
        // A sub-menu entry is only searched, never matched by its own command id, since choosing
        // it opens a menu rather than running a command.
        if (type == MENUITEMTYPE_SUBMENU)
        {
            if (CefRefPtr<CefMenuModel> sub = model->GetSubMenuAt(i); sub && menuHasCommand(sub, commandId))
                return true;
        }
        else if (type != MENUITEMTYPE_SEPARATOR && model->GetCommandIdAt(i) == commandId)
            return true;
    }
    return false;
}

} // namespace

// ---- CefView

CefRefPtr<CefWindow> CefView::GetWindow()
{
    // Climbs to the root of the tree. A root that is not a window, such as a panel not yet added
    // anywhere, gives null.
    CefView* view = this;
    while (view->m_parent)
        view = view->m_parent;
    CefRefPtr<CefPanel> panel = view->AsPanel();
    return panel ? panel->AsWindow() : nullptr;
}

CefRefPtr<CefView> CefView::GetViewForID(int id)
{
    // Depth first, the view itself before its children in order. Views start with id 0, so looking
    // for 0 finds the first view that was given no id.
    if (m_id == id)
        return this;
    if (CefRefPtr<CefPanel> panel = AsPanel())
        for (std::size_t i = 0; i < panel->GetChildViewCount(); ++i)
            if (CefRefPtr<CefView> found = panel->GetChildViewAt(static_cast<int>(i))->GetViewForID(id))
                return found;
    return nullptr;
}

void CefView::SetBounds(const CefRect& bounds)
{
    m_bounds = bounds;
}

CefRect CefView::GetBoundsInScreen()
{
    CefPoint origin;
    // The view's own origin is (0, 0) in its coordinates. Outside a window there is no screen
    // position, so the parent-relative bounds are returned.
    if (!ConvertPointToScreen(origin))
        return m_bounds;
    return CefRect(origin.x, origin.y, m_bounds.width, m_bounds.height);
}

CefSize CefView::GetPreferredSize()
{
    // The delegate comes first, and an empty answer falls through to naturalSize. For a panel that
    // asks the children for their preferred sizes in turn, so a whole subtree can be measured from
    // here.
    if (m_delegate)
    {
        const CefSize size = m_delegate->GetPreferredSize(this);
        if (!size.IsEmpty())
            return size;
    }
    return naturalSize();
}

CefSize CefView::GetMinimumSize()
{
    // Box layout does not consult the minimum or maximum size; they are only passed on from the
    // delegate.
    return m_delegate ? m_delegate->GetMinimumSize(this) : CefSize();
}

CefSize CefView::GetMaximumSize()
{
    return m_delegate ? m_delegate->GetMaximumSize(this) : CefSize();
}

int CefView::GetHeightForWidth(int width)
{
    const int height = m_delegate ? m_delegate->GetHeightForWidth(this, width) : 0;
    // Zero or less from the delegate means it has no opinion, so the preferred height is used
    // whatever the width.
    return height > 0 ? height : GetPreferredSize().height;
}

bool CefView::IsDrawn() const
{
    // Only visibility flags count: a visible view in a detached panel is still reported as drawn
    // if everything above it is visible.
    for (const CefView* view = this; view; view = view->m_parent)
        if (!view->m_visible)
            return false;
    return true;
}

void CefView::RequestFocus()
{
    CefRefPtr<CefWindow> window = GetWindow();
    // The window stores a plain pointer that does not keep the view alive, which is why
    // RemoveChildView and destroyed() reset it.
    if (window && m_focusable && m_valid)
        window->m_focused = this;
}

bool CefView::HasFocus()
{
    CefRefPtr<CefWindow> window = GetWindow();
    return window && window->m_focused == this;
}

std::optional<CefPoint> CefView::offsetInWindow()
{
    CefPoint offset;
    const CefView* view = this;
    // The loop stops before adding the root's bounds, because a window's bounds are its place on
    // the screen, not an offset. A button at (10, 5) in a panel at (100, 50) of the window gives
    // (110, 55).
    while (view->m_parent)
    {
        offset.x += view->m_bounds.x;
        offset.y += view->m_bounds.y;
        view = view->m_parent;
    }
    if (!GetWindow())
        return std::nullopt;
    return offset;
}

bool CefView::ConvertPointToWindow(CefPoint& point)
{
    const std::optional<CefPoint> offset = offsetInWindow();
    if (!offset)
        return false;
    point.x += offset->x;
    point.y += offset->y;
    return true;
}

bool CefView::ConvertPointFromWindow(CefPoint& point)
{
    const std::optional<CefPoint> offset = offsetInWindow();
    if (!offset)
        return false;
    point.x -= offset->x;
    point.y -= offset->y;
    return true;
}

bool CefView::ConvertPointToScreen(CefPoint& point)
{
    CefRefPtr<CefWindow> window = GetWindow();
    // The window is checked and the point moved into window coordinates first; only then is the
    // window's screen position added. An offset of (110, 55) in a window at (560, 240) gives (670,
    // 295).
    if (!window || !ConvertPointToWindow(point))
        return false;
    point.x += window->GetBounds().x;
    point.y += window->GetBounds().y;
    return true;
}

bool CefView::ConvertPointFromScreen(CefPoint& point)
{
    CefRefPtr<CefWindow> window = GetWindow();
    if (!window || !ConvertPointFromWindow(point))
        return false;
    point.x -= window->GetBounds().x;
    point.y -= window->GetBounds().y;
    return true;
}

void CefView::destroy()
{
    // An invalid view can no longer be added to a panel, take the focus or be pressed. Dropping
    // the delegate also breaks the reference cycle that arises when a delegate holds its view.
    m_valid = false;
    m_delegate = nullptr;
}

// ---- CefBoxLayout

void CefBoxLayout::SetFlexForView(CefRefPtr<CefView> view, int flex)
{
    // Negative flex is stored as 0. An explicit 0 is not the same as no entry, because a view
    // without an entry gets default_flex.
    if (view)
        m_flex[view.get()] = std::max(flex, 0);
}

void CefBoxLayout::ClearFlexForView(CefRefPtr<CefView> view)
{
    // Keys are plain pointers, so an entry must go when its child leaves; otherwise a later view
    // at the same address would inherit the flex.
    m_flex.erase(view.get());
}

int CefBoxLayout::GetFlexForView(CefRefPtr<CefView> view) const
{
    const auto it = m_flex.find(view.get());
    return it == m_flex.end() ? m_settings.default_flex : it->second;
}

// ---- CefPanel

CefRefPtr<CefPanel> CefPanel::CreatePanel(CefRefPtr<CefPanelDelegate> delegate)
{
    return new CefPanel(delegate);
}

CefRefPtr<CefBoxLayout> CefPanel::SetToBoxLayout(const CefBoxLayoutSettings& settings)
{
    // The new layout starts with no flex entries, so any flex given through the previous one must
    // be set again. Nothing moves until Layout runs.
    m_layout = new CefBoxLayout(settings);
    return m_layout;
}

void CefPanel::AddChildView(CefRefPtr<CefView> view)
{
    AddChildViewAt(view, static_cast<int>(m_children.size()));
}

void CefPanel::AddChildViewAt(CefRefPtr<CefView> view, int index)
{
    // Null, the panel itself and destroyed views are ignored silently.
    if (!view || view.get() == this || !view->IsValid())
        return;
    // A view has one parent at a time. The by-value parameter keeps the view alive while its old
    // panel lets go of it.
    if (view->m_parent)
    {
        CefRefPtr<CefPanel> oldParent = view->m_parent->AsPanel();
        oldParent->RemoveChildView(view);
    }
    // Clamped after the removal above, since moving a view within one panel shortens the list.
    // With children A, B, C, adding A at 3 removes it, clamps the index to 2 and gives B, C, A.
    index = std::clamp(index, 0, static_cast<int>(m_children.size()));
    m_children.insert(m_children.begin() + index, view);
    view->m_parent = this;
}

void CefPanel::RemoveChildView(CefRefPtr<CefView> view)
{
    const auto it = std::find(m_children.begin(), m_children.end(), view);
    if (it == m_children.end())
        return;
    // The flex and focus records refer to the view by plain pointer, so they are cleared as it
    // leaves the panel.
    if (m_layout)
        m_layout->ClearFlexForView(view);
    if (CefRefPtr<CefWindow> window = GetWindow(); window && window->m_focused == view.get())
        window->m_focused = nullptr;
    view->m_parent = nullptr;
    m_children.erase(it);
}

void CefPanel::RemoveAllChildViews()
{
    // Going from the back avoids shifting the remaining children, and RemoveChildView does the
    // clean-up for each one.
    while (!m_children.empty())
        RemoveChildView(m_children.back());
}

CefRefPtr<CefView> CefPanel::GetChildViewAt(int index) const
{
    return index >= 0 && index < static_cast<int>(m_children.size()) ? m_children[static_cast<std::size_t>(index)]
                                                                     : nullptr;
}

CefSize CefPanel::naturalSize()
{
    // Without a layout the panel has no rule for combining its children, so it reports an empty
    // size.
    if (!m_layout)
        return CefSize();
    const CefBoxLayoutSettings& settings = m_layout->GetSettings();
    int along = 0;
    int across = 0;
    int shown = 0;
    // Lengths add up along the axis and the largest child sets the other one; hidden children
    // count for neither size nor spacing. A row of 40x20 and 60x30 with spacing 5 measures 105x30.
    for (const CefRefPtr<CefView>& child : m_children)
    {
        if (!child->IsVisible())
            continue;
        const CefSize size = child->GetPreferredSize();
        along += mainAxis(size, settings.horizontal);
        across = std::max(across, crossAxis(size, settings.horizontal));
        ++shown;
    }
    if (shown > 1)
        along += settings.between_child_spacing * (shown - 1);
    return settings.horizontal ? CefSize(along, across) : CefSize(across, along);
}

void CefPanel::Layout()
{
    if (m_layout)
    {
        const CefBoxLayoutSettings& settings = m_layout->GetSettings();
        const bool horizontal = settings.horizontal;
        const int space = mainAxis(GetSize(), horizontal);
        const int across = crossAxis(GetSize(), horizontal);

        // shown and lengths run in parallel, one entry for each visible child. Hidden children
        // take no space and keep their old bounds.
        std::vector<CefView*> shown;
        std::vector<int> lengths;
        int used = 0;
        int flexTotal = 0;
        for (const CefRefPtr<CefView>& child : m_children)
        {
            if (!child->IsVisible())
                continue;
            shown.push_back(child.get());
            lengths.push_back(mainAxis(child->GetPreferredSize(), horizontal));
            used += lengths.back();
            flexTotal += m_layout->GetFlexForView(child);
        }
        if (shown.size() > 1)
            used += settings.between_child_spacing * static_cast<int>(shown.size() - 1);

        // What is left (or missing) goes to the flexible children in proportion; the last takes the
        // rounding.
        int extra = space - used;
        // The check also guards the division below. In a 300 wide row with spacing 10, children of
        // 50, 60 and 70 and flex 0, 1 and 2 use 200. The extra 100 gives shares of 33 and 66, and
        // the last child takes the remaining 1, so the lengths are 50, 93 and 137.
        if (flexTotal > 0)
        {
            int given = 0;
            int lastFlexible = -1;
            for (std::size_t i = 0; i < shown.size(); ++i)
            {
                const int flex = m_layout->GetFlexForView(shown[i]);
                if (flex <= 0)
                    continue;
                const int share = extra * flex / flexTotal;
                // When space is missing the share is negative and the child shrinks, but not below
                // zero.
                lengths[i] = std::max(lengths[i] + share, 0);
                given += share;
                lastFlexible = static_cast<int>(i);
            }
            if (lastFlexible >= 0)
                lengths[static_cast<std::size_t>(lastFlexible)] =
                    std::max(lengths[static_cast<std::size_t>(lastFlexible)] + extra - given, 0);
        }

        // Lengths of 50, 93 and 137 with spacing 10 put the children at 0, 60 and 163, and the
        // last one ends at 300. With no flexible child, leftover space stays at the end.
        int position = 0;
        for (std::size_t i = 0; i < shown.size(); ++i)
        {
            if (horizontal)
                shown[i]->SetBounds(CefRect(position, 0, lengths[i], across));
            else
                shown[i]->SetBounds(CefRect(0, position, across, lengths[i]));
            position += lengths[i] + settings.between_child_spacing;
        }
    }
    // Setting a plain panel's bounds does not lay it out, so nested panels are laid out here,
    // after they have their new size. This also runs for a panel without a layout, whose children
    // keep the bounds they were given.
    for (const CefRefPtr<CefView>& child : m_children)
        if (CefRefPtr<CefPanel> panel = child->AsPanel())
            panel->Layout();
}

void CefPanel::destroy()
{
    std::vector<CefRefPtr<CefView>> children;
    // The children are taken out first, so a delegate called while they are being destroyed finds
    // this panel already empty. The local vector keeps them alive until the loop ends.
    children.swap(m_children);
    for (const CefRefPtr<CefView>& child : children)
    {
        // With the parent cleared first, a child being destroyed is in no window any more, and its
        // GetWindow gives null.
        child->m_parent = nullptr;
        child->destroy();
    }
    m_layout = nullptr;
    CefView::destroy();
}

// ---- CefWindow

CefRefPtr<CefWindow> CefWindow::CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate)
{
    CefRefPtr<CefWindow> window = new CefWindow(delegate);
    // Views start visible, but a window stays hidden until it is shown.
    window->CefView::SetVisible(false);
    // This reference keeps the window alive if the caller drops its own; destroyed() removes it.
    liveWindows().push_back(window);
    // Posted rather than called, so the caller has the returned window before OnWindowCreated
    // runs.
    CefPostTask(TID_UI, [window] { window->created(); });
    return window;
}

CefRefPtr<CefWindowDelegate> CefWindow::windowDelegate()
{
    // The downcast holds because the constructor takes only a CefWindowDelegate. The result is
    // null once destroy() has dropped the delegate.
    return static_cast<CefWindowDelegate*>(GetDelegate().get());
}

void CefWindow::created()
{
    // A window closed before this task runs never gets OnWindowCreated, though OnWindowDestroyed
    // still follows.
    if (m_closed || m_created)
        return;
    m_created = true;
    if (CefRefPtr<CefWindowDelegate> delegate = windowDelegate())
        delegate->OnWindowCreated(this);
}

void CefWindow::Show()
{
    SetVisible(true);
}

void CefWindow::Hide()
{
    SetVisible(false);
}

void CefWindow::SetVisible(bool visible)
{
    // A closed window cannot be shown again while it waits for its destruction task; hiding it is
    // still allowed.
    if (m_closed && visible)
        return;
    CefView::SetVisible(visible);
    if (visible)
    {
        m_minimized = false;
        Layout();
    }
}

void CefWindow::SetBounds(const CefRect& bounds)
{
    CefView::SetBounds(bounds);
    // Any move or resize ends the centred state, and the children are placed again for the new
    // size.
    m_centered = false;
    Layout();
}

void CefWindow::CenterWindow(const CefSize& size)
{
    const CefRect screen = screenBounds();
    // An 800x600 window on the 1920x1080 screen lands at (560, 240).
    SetBounds(CefRect(screen.x + (screen.width - size.width) / 2, screen.y + (screen.height - size.height) / 2,
                      size.width, size.height));
    // Must come after SetBounds, which clears the flag.
    m_centered = true;
}

void CefWindow::Maximize()
{
    // Maximizing twice must not overwrite m_restoreBounds with the full-screen bounds, so the
    // second call does nothing.
    if (m_closed || m_maximized)
        return;
    m_restoreBounds = GetBounds();
    SetBounds(screenBounds());
    m_maximized = true;
    m_minimized = false;
}

void CefWindow::Minimize()
{
    if (!m_closed)
        m_minimized = true;
}

void CefWindow::Restore()
{
    // One call undoes both states: a window maximized and then minimized comes back at its bounds
    // from before Maximize.
    m_minimized = false;
    if (!m_maximized)
        return;
    m_maximized = false;
    SetBounds(m_restoreBounds);
}

CefWindowHandle CefWindow::GetWindowHandle()
{
    return m_closed ? nullptr : static_cast<CefWindowHandle>(this);
}

void CefWindow::Close()
{
    if (m_closed)
        return;
    CefRefPtr<CefWindow> self(this);
    // A refusal leaves the window untouched, with its menu open and its visibility unchanged.
    if (CefRefPtr<CefWindowDelegate> delegate = windowDelegate(); delegate && !delegate->CanClose(this))
        return;
    closeMenu();
    CefView::SetVisible(false);
    m_closed = true;
    // The task holds its own reference, so the window outlives the caller's until destroyed() has
    // run.
    CefPostTask(TID_UI, [self] { self->destroyed(); });
}

void CefWindow::destroyed()
{
    CefRefPtr<CefWindow> self(this);
    // The delegate must be told before destroy(), which drops it and empties the panel; during
    // this call the child views are still in place.
    if (CefRefPtr<CefWindowDelegate> delegate = windowDelegate())
        delegate->OnWindowDestroyed(this);
    m_focused = nullptr;
    m_openMenu.reset();
    m_shownMenus.clear();
    destroy();
    std::vector<CefRefPtr<CefWindow>>& windows = liveWindows();
    // Removing the list's reference comes last, and self keeps the object alive to the end of the
    // method.
    windows.erase(std::remove(windows.begin(), windows.end(), self), windows.end());
}

void CefWindow::ShowMenu(CefRefPtr<CefMenuModel> menuModel, const CefPoint& screenPoint,
                         cef_menu_anchor_position_t anchor)
{
    showMenuFrom(nullptr, menuModel, screenPoint, anchor);
}

void CefWindow::showMenuFrom(CefRefPtr<CefMenuButton> button, CefRefPtr<CefMenuModel> menuModel,
                             const CefPoint& screenPoint, cef_menu_anchor_position_t anchor)
{
    if (m_closed || !menuModel)
        return;
    // The earlier menu is closed first, so its delegate hears MenuClosed before the new one hears
    // MenuWillShow, and its button's hold is released before a new one is taken.
    closeMenu();
    CefShownMenu menu{menuModel, screenPoint, anchor, button};
    if (button)
        button->hold();
    m_openMenu = menu;
    m_shownMenus.push_back(menu);
    // Called once the menu is recorded as open, so a delegate that cancels it from here finds it.
    if (CefRefPtr<CefMenuModelDelegate> delegate = menuModel->GetDelegate())
        delegate->MenuWillShow(menuModel);
}

void CefWindow::CancelMenu()
{
    closeMenu();
}

void CefWindow::closeMenu()
{
    if (!m_openMenu)
        return;
    // The copy keeps the model and button alive, and clearing m_openMenu before the callback means
    // a delegate that closes or shows a menu from MenuClosed does not meet this one again.
    const CefShownMenu menu = *m_openMenu;
    m_openMenu.reset();
    if (menu.button)
        menu.button->release();
    if (CefRefPtr<CefMenuModelDelegate> delegate = menu.model->GetDelegate())
        delegate->MenuClosed(menu.model);
}

// ---- CefBrowserView

CefBrowserView::CefBrowserView(CefRefPtr<CefBrowserViewDelegate> delegate, int browserId)
    : CefView(delegate), m_browserId(browserId)
{
    SetFocusable(true);
}

CefRefPtr<CefBrowserView> CefBrowserView::CreateBrowserView(CefRefPtr<CefClient> client, const CefString& url,
                                                            const CefBrowserSettings& settings,
                                                            CefRefPtr<CefDictionaryValue> extraInfo,
                                                            CefRefPtr<CefRequestContext> requestContext,
                                                            CefRefPtr<CefBrowserViewDelegate> delegate)
{
    // Id 0 stands for no browser, and GetBrowser then answers null without a lookup.
    const int browserId =
        client ? cef_shim::BrowserProcess::instance().createBrowser(client, url.ToString(), false) : 0;
    return new CefBrowserView(delegate, browserId);
}

CefRefPtr<CefBrowser> CefBrowserView::GetBrowser()
{
    if (m_browserId == 0)
        return nullptr;
    // The browser is looked up by id on every call, so the view does not keep it alive and notices
    // when it has closed.
    CefRefPtr<cef_shim::BrowserImpl> browser = cef_shim::BrowserProcess::instance().findBrowser(m_browserId);
    if (!browser || browser->closed())
        return nullptr;
    return browser.get();
}

void CefBrowserView::destroy()
{
    // Browser and delegate are fetched before the base destroy() and the id reset, which would
    // make both unreachable. A browser that has already closed gives null here, so it is neither
    // reported nor closed again.
    CefRefPtr<CefBrowser> browser = GetBrowser();
    CefRefPtr<CefBrowserViewDelegate> delegate = static_cast<CefBrowserViewDelegate*>(GetDelegate().get());
    CefView::destroy();
    m_browserId = 0;
    if (!browser)
        return;
    if (delegate)
        delegate->OnBrowserDestroyed(this, browser);
    if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
        host->CloseBrowser(true);
}

// ---- Buttons

void CefButton::SetState(cef_button_state_t state)
{
    // Compares the effective state, not m_state. Setting hovered on a held button reads pressed
    // before and after, so the delegate hears nothing, but hovered shows once the last hold is
    // released.
    const cef_button_state_t before = GetState();
    m_state = state;
    if (GetState() != before)
        if (CefRefPtr<CefViewDelegate> delegate = GetDelegate())
            static_cast<CefButtonDelegate*>(delegate.get())->OnButtonStateChanged(this);
}

cef_button_state_t CefButton::GetState() const
{
    return m_holds > 0 ? CEF_BUTTON_STATE_PRESSED : m_state;
}

void CefButton::hold()
{
    // Holds are counted because a pressed lock and an open menu can overlap; the button stays
    // pressed until both are gone. Changing the count does not call OnButtonStateChanged.
    ++m_holds;
}

void CefButton::release()
{
    if (m_holds > 0)
        --m_holds;
}

void CefLabelButton::SetTextColor(cef_button_state_t forState, cef_color_t color)
{
    m_textColors[forState] = color;
}

void CefLabelButton::SetEnabledTextColors(cef_color_t color)
{
    // The disabled colour is left as it was.
    m_textColors[CEF_BUTTON_STATE_NORMAL] = color;
    m_textColors[CEF_BUTTON_STATE_HOVERED] = color;
    m_textColors[CEF_BUTTON_STATE_PRESSED] = color;
}

cef_color_t CefLabelButton::GetTextColor(cef_button_state_t forState) const
{
    const auto it = m_textColors.find(forState);
    return it == m_textColors.end() ? 0 : it->second;
}

CefSize CefLabelButton::naturalSize()
{
    const std::u16string& text = m_text.ToString16();
    int characters = 0;
    // "&File" counts 4 characters and measures 48x24, while "A && B" counts 5 and is 56 wide. A
    // single "&" at the very end marks nothing and is counted as a character.
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == u'&' && i + 1 < text.size() && text[i + 1] != u'&')
            continue; // marks the mnemonic
        if (text[i] == u'&' && i + 1 < text.size())
            ++i; // "&&" shows one "&"
        ++characters;
    }
    return CefSize(8 * characters + 16, 24);
}

CefMenuButtonPressedLock::CefMenuButtonPressedLock(CefRefPtr<CefMenuButton> button) : m_button(button)
{
    // One lock object is one hold, however many references to it are passed around; the destructor
    // gives it back when the last reference goes.
    if (m_button)
        m_button->hold();
}

CefMenuButtonPressedLock::~CefMenuButtonPressedLock()
{
    if (m_button)
        m_button->release();
}

CefRefPtr<CefMenuButton> CefMenuButton::CreateMenuButton(CefRefPtr<CefMenuButtonDelegate> delegate,
                                                         const CefString& text)
{
    return new CefMenuButton(delegate, text);
}

void CefMenuButton::ShowMenu(CefRefPtr<CefMenuModel> menuModel, const CefPoint& screenPoint,
                             cef_menu_anchor_position_t anchor)
{
    if (CefRefPtr<CefWindow> window = GetWindow())
        window->showMenuFrom(this, menuModel, screenPoint, anchor);
}

void CefMenuButton::TriggerMenu()
{
    // The corner starts in the button's own coordinates. For an 80x24 button at (10, 5) in a
    // window at (560, 240) it becomes (650, 269).
    CefPoint corner(GetBounds().width, GetBounds().height);
    if (!ConvertPointToScreen(corner))
        return;
    press(corner);
}

void CefMenuButton::press(const CefPoint& screenPoint)
{
    CefRefPtr<CefMenuButton> self(this);
    CefRefPtr<CefViewDelegate> delegate = GetDelegate();
    // GetState reports a held button as pressed, so one set to disabled while held still passes
    // this check.
    if (!delegate || !IsValid() || GetState() == CEF_BUTTON_STATE_DISABLED)
        return;
    // The local reference keeps the button pressed during the callback. It stays so afterwards
    // only if the delegate kept the lock or opened a menu from the button.
    CefRefPtr<CefMenuButtonPressedLock> lock = new CefMenuButtonPressedLock(self);
    static_cast<CefMenuButtonDelegate*>(delegate.get())->OnMenuButtonPressed(self, screenPoint, lock);
}

// ---- ViewsDriver

namespace cef_shim
{

std::vector<CefRefPtr<CefWindow>> ViewsDriver::windows()
{
    // Returned as a copy, so callers can close windows while going through the result.
    return liveWindows();
}

bool ViewsDriver::closeAllWindows()
{
    for (const CefRefPtr<CefWindow>& window : liveWindows())
    {
        // A window whose delegate refuses to close is destroyed all the same: the test is over.
        if (!window->m_closed)
        {
            window->closeMenu();
            window->CefView::SetVisible(false);
            window->m_closed = true;
            CefRefPtr<CefWindow> self = window;
            CefPostTask(TID_UI, [self] { self->destroyed(); });
        }
    }
    // Destruction happens in the posted tasks, so the loop has to run for the list to empty. It
    // gives up after 10 seconds.
    return macos_shim::RunLoop::main()->runUntil([] { return liveWindows().empty(); },
                                                 std::chrono::milliseconds(10000));
}

std::optional<CefShownMenu> ViewsDriver::openMenu() const
{
    return m_window->m_openMenu;
}

std::vector<CefShownMenu> ViewsDriver::shownMenus() const
{
    return m_window->m_shownMenus;
}

CefRefPtr<CefMenuModel> ViewsDriver::openModel() const
{
    return m_window->m_openMenu ? m_window->m_openMenu->model : nullptr;
}

void ViewsDriver::pressButton(CefRefPtr<CefMenuButton> button)
{
    if (button)
        button->TriggerMenu();
}

void ViewsDriver::pressButton(CefRefPtr<CefMenuButton> button, const CefPoint& screenPoint)
{
    if (button)
        button->press(screenPoint);
}

bool ViewsDriver::runCommand(int commandId, cef_event_flags_t flags)
{
    // The model is held here because closeMenu clears the window's record of it before the command
    // runs.
    CefRefPtr<CefMenuModel> model = openModel();
    if (!model || !menuHasCommand(model, commandId))
        return false;
    m_window->closeMenu();
    // The open menu's own delegate gets the command even when it was found in a sub-menu. The
    // answer is true also when there is no delegate to run it.
    if (CefRefPtr<CefMenuModelDelegate> delegate = model->GetDelegate())
        delegate->ExecuteCommand(model, commandId, flags);
    return true;
}

void ViewsDriver::moveMouse(const CefPoint& screenPoint)
{
    // Only the delegate is told; the menu stays open unless the delegate closes it or shows
    // another.
    if (CefRefPtr<CefMenuModel> model = openModel())
        if (CefRefPtr<CefMenuModelDelegate> delegate = model->GetDelegate())
            delegate->MouseOutsideMenu(model, screenPoint);
}

void ViewsDriver::pressOpenSubmenuKey(bool isRtl)
{
    if (CefRefPtr<CefMenuModel> model = openModel())
        if (CefRefPtr<CefMenuModelDelegate> delegate = model->GetDelegate())
            delegate->UnhandledOpenSubmenu(model, isRtl);
}

void ViewsDriver::pressCloseSubmenuKey(bool isRtl)
{
    if (CefRefPtr<CefMenuModel> model = openModel())
        if (CefRefPtr<CefMenuModelDelegate> delegate = model->GetDelegate())
            delegate->UnhandledCloseSubmenu(model, isRtl);
}

void ViewsDriver::dismissMenu()
{
    m_window->closeMenu();
}

} // namespace cef_shim
