#pragma once

#include "shims/cef/CefData.h"
#include "shims/cef/CefRefPtr.h"
#include "shims/cef/CefString.h"
#include "shims/cef/CefTypes.h"
#include "shims/cef/CefValues.h"

#include <map>
#include <optional>
#include <vector>

// The framework's views toolkit: windows, panels, buttons and browser views that the framework draws
// itself. Here every view is a record kept in process (bounds, children, layout, visibility, colours,
// window state); nothing reaches a screen. Views are used on the UI thread only and hold no lock.
//
// Ownership follows the framework's: a panel holds its children, a view holds its delegate, a top-level
// window lives from its creation until it is closed and destroyed. When a window is destroyed, every
// view in it is destroyed too: it lets go of its delegate and children, and a browser view reports its
// browser's end to its delegate and closes that browser.

class CefBoxLayout;
class CefBrowser;
class CefBrowserView;
class CefButton;
class CefClient;
class CefLabelButton;
class CefMenuButton;
class CefPanel;
class CefRequestContext;
class CefView;
class CefWindow;
struct CefBrowserSettings;

namespace cef_shim
{
class ViewsDriver;
}

enum cef_button_state_t
{
    CEF_BUTTON_STATE_NORMAL,
    CEF_BUTTON_STATE_HOVERED,
    CEF_BUTTON_STATE_PRESSED,
    CEF_BUTTON_STATE_DISABLED,
};

// Which corner of a menu sits at the point it is shown at.
enum cef_menu_anchor_position_t
{
    CEF_MENU_ANCHOR_TOPLEFT,
    CEF_MENU_ANCHOR_TOPRIGHT,
    CEF_MENU_ANCHOR_BOTTOMCENTER,
};

// What a view asks its owner. An empty size leaves the view's own.
class CefViewDelegate : public CefBaseRefCounted
{
public:
    virtual CefSize GetPreferredSize(CefRefPtr<CefView> view) { return CefSize(); }
    virtual CefSize GetMinimumSize(CefRefPtr<CefView> view) { return CefSize(); }
    virtual CefSize GetMaximumSize(CefRefPtr<CefView> view) { return CefSize(); }
    virtual int GetHeightForWidth(CefRefPtr<CefView> view, int width) { return 0; }
};

class CefPanelDelegate : public CefViewDelegate
{
};

class CefWindowDelegate : public CefPanelDelegate
{
public:
    // The window exists; called once, as a UI task after CreateTopLevelWindow.
    virtual void OnWindowCreated(CefRefPtr<CefWindow> window) {}
    // The window is gone; called once, as a UI task after Close.
    virtual void OnWindowDestroyed(CefRefPtr<CefWindow> window) {}
    // Null for a window of its own.
    virtual CefRefPtr<CefWindow> GetParentWindow(CefRefPtr<CefWindow> window, bool* isMenu, bool* canActivateMenu)
    {
        return nullptr;
    }
    virtual bool IsFrameless(CefRefPtr<CefWindow> window) { return false; }
    virtual bool CanResize(CefRefPtr<CefWindow> window) { return true; }
    virtual bool CanMaximize(CefRefPtr<CefWindow> window) { return true; }
    virtual bool CanMinimize(CefRefPtr<CefWindow> window) { return true; }
    // False keeps the window open when it is asked to close.
    virtual bool CanClose(CefRefPtr<CefWindow> window) { return true; }
    // True when the delegate handled the accelerator or key.
    virtual bool OnAccelerator(CefRefPtr<CefWindow> window, int commandId) { return false; }
    virtual bool OnKeyEvent(CefRefPtr<CefWindow> window, const CefKeyEvent& event) { return false; }
};

class CefBrowserViewDelegate : public CefViewDelegate
{
public:
    // The browser of that view has ended (its window was destroyed or the browser closed).
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowserView> browserView, CefRefPtr<CefBrowser> browser) {}
    // The page of `browserView` opens a pop-up: the delegate for the pop-up's own browser view.
    virtual CefRefPtr<CefBrowserViewDelegate> GetDelegateForPopupBrowserView(CefRefPtr<CefBrowserView> browserView,
                                                                             const CefBrowserSettings& settings,
                                                                             CefRefPtr<CefClient> client,
                                                                             bool isDevtools)
    {
        return nullptr;
    }
    // The pop-up's browser view exists; true when the delegate put it in a window of its own, false
    // lets the framework do that.
    virtual bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browserView,
                                           CefRefPtr<CefBrowserView> popupBrowserView, bool isDevtools)
    {
        return false;
    }
};

class CefButtonDelegate : public CefViewDelegate
{
public:
    virtual void OnButtonPressed(CefRefPtr<CefButton> button) {}
    virtual void OnButtonStateChanged(CefRefPtr<CefButton> button) {}
};

// Keeps a menu button in its pressed state while it is held.
class CefMenuButtonPressedLock : public CefBaseRefCounted
{
public:
    explicit CefMenuButtonPressedLock(CefRefPtr<CefMenuButton> button);
    ~CefMenuButtonPressedLock() override;

private:
    CefRefPtr<CefMenuButton> m_button;
    IMPLEMENT_REFCOUNTING(CefMenuButtonPressedLock);
};

class CefMenuButtonDelegate : public CefButtonDelegate
{
public:
    // The button was pressed (or triggered): the delegate shows its menu, usually at `screenPoint`,
    // the button's bottom right corner on the screen. The button stays pressed while `lock` is held and
    // while the menu it shows is open.
    virtual void OnMenuButtonPressed(CefRefPtr<CefMenuButton> menuButton, const CefPoint& screenPoint,
                                     CefRefPtr<CefMenuButtonPressedLock> lock) = 0;
};

// Base of every view.
class CefView : public CefBaseRefCounted
{
public:
    virtual CefRefPtr<CefBrowserView> AsBrowserView() { return nullptr; }
    virtual CefRefPtr<CefButton> AsButton() { return nullptr; }
    virtual CefRefPtr<CefPanel> AsPanel() { return nullptr; }

    // False once the view's window was destroyed.
    bool IsValid() const { return m_valid; }
    bool IsAttached() const { return m_parent != nullptr; }
    CefRefPtr<CefViewDelegate> GetDelegate() const { return m_delegate; }
    // The window the view is in (itself for a window), or null.
    CefRefPtr<CefWindow> GetWindow();
    CefRefPtr<CefView> GetParentView() const { return m_parent; }
    // This view or the first view below it with that id.
    CefRefPtr<CefView> GetViewForID(int id);

    void SetID(int id) { m_id = id; }
    int GetID() const { return m_id; }
    void SetGroupID(int groupId) { m_groupId = groupId; }
    int GetGroupID() const { return m_groupId; }

    // Bounds are relative to the parent view; a window's are its place on the screen.
    virtual void SetBounds(const CefRect& bounds);
    CefRect GetBounds() const { return m_bounds; }
    CefRect GetBoundsInScreen();
    CefSize GetSize() const { return CefSize(m_bounds.width, m_bounds.height); }
    CefSize GetPreferredSize();
    CefSize GetMinimumSize();
    CefSize GetMaximumSize();
    int GetHeightForWidth(int width);

    virtual void SetVisible(bool visible) { m_visible = visible; }
    bool IsVisible() const { return m_visible; }
    // Visible, and so are the views above it.
    bool IsDrawn() const;

    void SetFocusable(bool focusable) { m_focusable = focusable; }
    bool IsFocusable() const { return m_focusable; }
    // Gives the view the keyboard focus of its window; nothing when it is not focusable or in no window.
    void RequestFocus();
    bool HasFocus();

    void SetBackgroundColor(cef_color_t color) { m_backgroundColor = color; }
    cef_color_t GetBackgroundColor() const { return m_backgroundColor; }

    // Each answers false, leaving the point alone, when the view is in no window.
    bool ConvertPointToScreen(CefPoint& point);
    bool ConvertPointFromScreen(CefPoint& point);
    bool ConvertPointToWindow(CefPoint& point);
    bool ConvertPointFromWindow(CefPoint& point);

protected:
    explicit CefView(CefRefPtr<CefViewDelegate> delegate) : m_delegate(delegate) {}
    ~CefView() override = default;

    // The view's own size when its delegate gives none.
    virtual CefSize naturalSize() { return CefSize(); }
    // The view's window was destroyed.
    virtual void destroy();
    // The view's offset from its window's origin, or nullopt when it is in no window.
    std::optional<CefPoint> offsetInWindow();

private:
    friend class CefPanel;

    CefRefPtr<CefViewDelegate> m_delegate;
    CefView* m_parent = nullptr; // a child never holds its parent: the parent holds it
    bool m_valid = true;
    int m_id = 0;
    int m_groupId = -1;
    CefRect m_bounds;
    bool m_visible = true;
    bool m_focusable = false;
    cef_color_t m_backgroundColor = 0;
    IMPLEMENT_REFCOUNTING(CefView);
};

class CefBoxLayoutSettings
{
public:
    // Children side by side when true, one above the other when false.
    bool horizontal = false;
    int between_child_spacing = 0;
    // The flex of children that were given none.
    int default_flex = 0;
};

// Lays a panel's children out along one axis: each at its preferred size along it, the space left
// shared among the children with a flex, in proportion to it; across the axis each fills the panel.
class CefBoxLayout : public CefBaseRefCounted
{
public:
    void SetFlexForView(CefRefPtr<CefView> view, int flex);
    void ClearFlexForView(CefRefPtr<CefView> view);
    // The flex the layout gives that child.
    int GetFlexForView(CefRefPtr<CefView> view) const;
    const CefBoxLayoutSettings& GetSettings() const { return m_settings; }

private:
    friend class CefPanel;
    explicit CefBoxLayout(const CefBoxLayoutSettings& settings) : m_settings(settings) {}

    CefBoxLayoutSettings m_settings;
    std::map<const CefView*, int> m_flex;
    IMPLEMENT_REFCOUNTING(CefBoxLayout);
};

// A view holding other views.
class CefPanel : public CefView
{
public:
    static CefRefPtr<CefPanel> CreatePanel(CefRefPtr<CefPanelDelegate> delegate);

    CefRefPtr<CefPanel> AsPanel() override { return this; }
    virtual CefRefPtr<CefWindow> AsWindow() { return nullptr; }

    // Replaces the panel's layout.
    CefRefPtr<CefBoxLayout> SetToBoxLayout(const CefBoxLayoutSettings& settings);
    CefRefPtr<CefBoxLayout> GetLayout() const { return m_layout; }
    // Places the children by the layout, then lays out every child panel.
    void Layout();

    // A view already in another panel moves here.
    void AddChildView(CefRefPtr<CefView> view);
    void AddChildViewAt(CefRefPtr<CefView> view, int index);
    void RemoveChildView(CefRefPtr<CefView> view);
    void RemoveAllChildViews();
    std::size_t GetChildViewCount() const { return m_children.size(); }
    CefRefPtr<CefView> GetChildViewAt(int index) const;

protected:
    explicit CefPanel(CefRefPtr<CefPanelDelegate> delegate) : CefView(delegate) {}
    CefSize naturalSize() override;
    void destroy() override;

private:
    std::vector<CefRefPtr<CefView>> m_children;
    CefRefPtr<CefBoxLayout> m_layout;
};

// A menu a window shows, and where.
struct CefShownMenu
{
    CefRefPtr<CefMenuModel> model;
    CefPoint screenPoint;
    cef_menu_anchor_position_t anchor = CEF_MENU_ANCHOR_TOPLEFT;
    // The menu button that showed it, or null.
    CefRefPtr<CefMenuButton> button;
};

// A top-level window: a panel with a frame, a title and a place on the screen.
class CefWindow : public CefPanel
{
public:
    // The window exists at once; its delegate's OnWindowCreated follows as a UI task.
    static CefRefPtr<CefWindow> CreateTopLevelWindow(CefRefPtr<CefWindowDelegate> delegate);

    CefRefPtr<CefWindow> AsWindow() override { return this; }

    // Showing lays the window out.
    void Show();
    void Hide();
    void SetVisible(bool visible) override;
    // That size, in the middle of the screen.
    void CenterWindow(const CefSize& size);
    // Asks the delegate's CanClose; when it agrees the window hides, its menu closes, and
    // OnWindowDestroyed follows as a UI task, after which the window and its views are destroyed.
    void Close();
    bool IsClosed() const { return m_closed; }
    void Activate() { m_active = true; }
    void Deactivate() { m_active = false; }
    bool IsActive() const { return m_active; }
    void BringToTop() {}
    // Fills the screen; Restore gives back the bounds from before.
    void Maximize();
    void Minimize();
    void Restore();
    bool IsMaximized() const { return m_maximized; }
    bool IsMinimized() const { return m_minimized; }
    bool IsFullscreen() const { return false; }
    // Whether CenterWindow placed the window and nothing has moved it since.
    bool IsCentered() const { return m_centered; }
    void SetBounds(const CefRect& bounds) override;
    void SetTitle(const CefString& title) { m_title = title; }
    CefString GetTitle() const { return m_title; }
    // The native window; null once the window is closed.
    CefWindowHandle GetWindowHandle();

    // Shows a menu with that corner at that screen point, closing one already open; the model's
    // delegate hears MenuWillShow. The menu stays open until a command is chosen, it is cancelled
    // or the window closes (the delegate then hears MenuClosed).
    void ShowMenu(CefRefPtr<CefMenuModel> menuModel, const CefPoint& screenPoint, cef_menu_anchor_position_t anchor);
    void CancelMenu();

    // The screen every window is on.
    static CefRect screenBounds() { return CefRect(0, 0, 1920, 1080); }

private:
    friend class CefMenuButton;
    friend class cef_shim::ViewsDriver;
    explicit CefWindow(CefRefPtr<CefWindowDelegate> delegate) : CefPanel(delegate) {}
    CefRefPtr<CefWindowDelegate> windowDelegate();
    void showMenuFrom(CefRefPtr<CefMenuButton> button, CefRefPtr<CefMenuModel> menuModel, const CefPoint& screenPoint,
                      cef_menu_anchor_position_t anchor);
    void closeMenu();
    void created();
    void destroyed();

    CefString m_title;
    bool m_created = false;
    bool m_closed = false;
    bool m_active = false;
    bool m_maximized = false;
    bool m_minimized = false;
    bool m_centered = false;
    CefRect m_restoreBounds;
    std::optional<CefShownMenu> m_openMenu;
    std::vector<CefShownMenu> m_shownMenus;
    CefView* m_focused = nullptr;

    friend class CefView;
    friend class CefPanel;
};

// Shows a browser's page.
class CefBrowserView : public CefView
{
public:
    // Starts a browser for `client` at `url` (when the framework runs and a client is given; otherwise the
    // view has no browser).
    static CefRefPtr<CefBrowserView> CreateBrowserView(CefRefPtr<CefClient> client, const CefString& url,
                                                       const CefBrowserSettings& settings,
                                                       CefRefPtr<CefDictionaryValue> extraInfo,
                                                       CefRefPtr<CefRequestContext> requestContext,
                                                       CefRefPtr<CefBrowserViewDelegate> delegate);

    CefRefPtr<CefBrowserView> AsBrowserView() override { return this; }
    // Null when the view has no browser, or once its browser has closed.
    CefRefPtr<CefBrowser> GetBrowser();

protected:
    void destroy() override;

private:
    friend class cef_shim::ViewsDriver;
    CefBrowserView(CefRefPtr<CefBrowserViewDelegate> delegate, int browserId);

    int m_browserId = 0;
};

class CefButton : public CefView
{
public:
    CefRefPtr<CefButton> AsButton() override { return this; }
    virtual CefRefPtr<CefLabelButton> AsLabelButton() { return nullptr; }

    // A held button (pressed lock, open menu) is pressed whatever state it was given.
    void SetState(cef_button_state_t state);
    cef_button_state_t GetState() const;
    void SetInkDropEnabled(bool enabled) { m_inkDrop = enabled; }
    bool IsInkDropEnabled() const { return m_inkDrop; }

protected:
    explicit CefButton(CefRefPtr<CefButtonDelegate> delegate) : CefView(delegate) { SetFocusable(true); }

private:
    friend class CefMenuButtonPressedLock;
    friend class CefWindow;
    void hold();
    void release();

    cef_button_state_t m_state = CEF_BUTTON_STATE_NORMAL;
    int m_holds = 0;
    bool m_inkDrop = false;
};

class CefLabelButton : public CefButton
{
public:
    CefRefPtr<CefLabelButton> AsLabelButton() override { return this; }
    virtual CefRefPtr<CefMenuButton> AsMenuButton() { return nullptr; }

    void SetText(const CefString& text) { m_text = text; }
    CefString GetText() const { return m_text; }
    void SetTextColor(cef_button_state_t forState, cef_color_t color);
    // Normal, hovered and pressed.
    void SetEnabledTextColors(cef_color_t color);
    // 0 for a state that was given no colour.
    cef_color_t GetTextColor(cef_button_state_t forState) const;

protected:
    CefLabelButton(CefRefPtr<CefButtonDelegate> delegate, const CefString& text) : CefButton(delegate), m_text(text) {}
    // About 8 pixels a character (an "&" marking a mnemonic takes none) and 8 on either side, 24 high.
    CefSize naturalSize() override;

private:
    CefString m_text;
    std::map<cef_button_state_t, cef_color_t> m_textColors;
};

// A label button that opens a menu.
class CefMenuButton : public CefLabelButton
{
public:
    static CefRefPtr<CefMenuButton> CreateMenuButton(CefRefPtr<CefMenuButtonDelegate> delegate, const CefString& text);

    CefRefPtr<CefMenuButton> AsMenuButton() override { return this; }
    // Shows the menu from this button; it is pressed while the menu is open. Nothing outside a window.
    void ShowMenu(CefRefPtr<CefMenuModel> menuModel, const CefPoint& screenPoint, cef_menu_anchor_position_t anchor);
    // Acts as if the user pressed the button.
    void TriggerMenu();

private:
    friend class cef_shim::ViewsDriver;
    CefMenuButton(CefRefPtr<CefMenuButtonDelegate> delegate, const CefString& text) : CefLabelButton(delegate, text) {}
    void press(const CefPoint& screenPoint);
};

namespace cef_shim
{

// Plays the user of the views for tests: presses buttons, works the open menu, finds the windows.
// Use it on the UI thread.
class ViewsDriver
{
public:
    // Top-level windows not yet destroyed, oldest first.
    static std::vector<CefRefPtr<CefWindow>> windows();
    // Closes every window and runs the UI queue until all are destroyed (bounded); answers whether
    // they all were.
    static bool closeAllWindows();

    explicit ViewsDriver(CefRefPtr<CefWindow> window) : m_window(window) {}

    std::optional<CefShownMenu> openMenu() const;
    // Every menu the window showed, oldest first.
    std::vector<CefShownMenu> shownMenus() const;

    // A press at the button's bottom right corner on the screen, or at that point.
    void pressButton(CefRefPtr<CefMenuButton> button);
    void pressButton(CefRefPtr<CefMenuButton> button, const CefPoint& screenPoint);
    // Chooses the command in the open menu or one of its sub-menus: the menu closes, then the delegate
    // executes it. False when no menu is open or it has no such command.
    bool runCommand(int commandId, cef_event_flags_t flags = EVENTFLAG_NONE);
    // The mouse moves to a screen point the open menu does not cover.
    void moveMouse(const CefPoint& screenPoint);
    // The arrow key that opens (or closes) a sub-menu, on an item of the open menu that has none.
    void pressOpenSubmenuKey(bool isRtl);
    void pressCloseSubmenuKey(bool isRtl);
    // Escape.
    void dismissMenu();

private:
    CefRefPtr<CefMenuModel> openModel() const;

    CefRefPtr<CefWindow> m_window;
};

} // namespace cef_shim
