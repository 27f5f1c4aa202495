/*
 * Exercises windows, box layouts, menu buttons, menu models and browser views without a real mouse
 * or keyboard. Recording delegates turn callbacks into short strings, and tests compare the whole
 * list, so a missing, extra or misplaced callback fails. ViewsDriver stands in for the user: it
 * presses buttons, picks commands and lists the windows that still exist. Window creation and
 * destruction arrive as UI tasks and need pumping, whereas bounds, menu events and the closed
 * state can be read straight after the call.
 */
#include "shims/cef/CefViews.h"
#include "tests/support/CefTestSupport.h"

#include <string>
#include <vector>

using cef_shim::ViewsDriver;
using cef_test::pumpUntil;

namespace
{

// Writes down what the views tell their delegates, in order.
class RecordingWindowDelegate : public CefWindowDelegate
{
public:
    std::vector<std::string> events;
    bool allowClose = true;

    void OnWindowCreated(CefRefPtr<CefWindow> window) override { events.push_back("created"); }
    void OnWindowDestroyed(CefRefPtr<CefWindow> window) override
    {
        // Adds " closed" if the window already reports itself closed during the callback, which
        // fixes the order of the state change and the notification.
        events.push_back(std::string("destroyed") + (window->IsClosed() ? " closed" : ""));
    }
    bool CanClose(CefRefPtr<CefWindow> window) override
    {
        events.push_back("canclose");
        return allowClose;
    }
    IMPLEMENT_REFCOUNTING(RecordingWindowDelegate);
};

// Plays both roles, the button's delegate and the menu's, so that presses and menu events land in
// one list in their true order. Creating a button or a model from it takes a static_cast to name
// the base that is meant.
class RecordingMenuDelegate : public CefMenuButtonDelegate, public CefMenuModelDelegate
{
public:
    std::vector<std::string> events;

    void OnMenuButtonPressed(CefRefPtr<CefMenuButton> menuButton, const CefPoint& screenPoint,
                             CefRefPtr<CefMenuButtonPressedLock> lock) override
    {
        // The button state is written before ShowMenu is called, so the 2 in the expected
        // "pressed" entries shows that the button is already down when the delegate is told.
        events.push_back("pressed " + std::to_string(screenPoint.x) + "," + std::to_string(screenPoint.y) + " " +
                         std::to_string(menuButton->GetState()));
        if (menu)
            menuButton->ShowMenu(menu, screenPoint, CEF_MENU_ANCHOR_TOPRIGHT);
    }
    void ExecuteCommand(CefRefPtr<CefMenuModel> menuModel, int commandId, cef_event_flags_t eventFlags) override
    {
        events.push_back("execute " + std::to_string(commandId) + " " + std::to_string(eventFlags));
    }
    void MouseOutsideMenu(CefRefPtr<CefMenuModel> menuModel, const CefPoint& screenPoint) override
    {
        events.push_back("mouse " + std::to_string(screenPoint.x) + "," + std::to_string(screenPoint.y));
    }
    void UnhandledOpenSubmenu(CefRefPtr<CefMenuModel> menuModel, bool isRtl) override
    {
        events.push_back(std::string("open submenu ") + (isRtl ? "rtl" : "ltr"));
    }
    void UnhandledCloseSubmenu(CefRefPtr<CefMenuModel> menuModel, bool isRtl) override
    {
        events.push_back(std::string("close submenu ") + (isRtl ? "rtl" : "ltr"));
    }
    void MenuWillShow(CefRefPtr<CefMenuModel> menuModel) override { events.push_back("show"); }
    void MenuClosed(CefRefPtr<CefMenuModel> menuModel) override { events.push_back("closed"); }

    // Left null, a press is recorded and opens nothing. Once set, the model and this delegate
    // refer to each other, so the test has to reset it at the end.
    CefRefPtr<CefMenuModel> menu;
    IMPLEMENT_REFCOUNTING(RecordingMenuDelegate);
};

class BrowserViewDelegate : public CefBrowserViewDelegate
{
public:
    std::vector<int> destroyedBrowsers;
    void OnBrowserDestroyed(CefRefPtr<CefBrowserView> browserView, CefRefPtr<CefBrowser> browser) override
    {
        destroyedBrowsers.push_back(browser->GetIdentifier());
    }
    IMPLEMENT_REFCOUNTING(BrowserViewDelegate);
};

class CefViewsTest : public cef_test::CefTest
{
protected:
    // Windows are closed before the base class tears down, while their destruction tasks can still
    // be pumped; a window that will not go away fails the test.
    void TearDown() override
    {
        EXPECT_TRUE(ViewsDriver::closeAllWindows());
        cef_test::CefTest::TearDown();
    }

    // A window that exists and has heard OnWindowCreated.
    CefRefPtr<CefWindow> createdWindow(CefRefPtr<RecordingWindowDelegate> delegate)
    {
        // The window is returned before its delegate has heard anything, hence the wait for a
        // first event. The delegate must come with an empty list, or the wait ends at once. The
        // result is null if the event never comes, so callers assert on it.
        CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate.get());
        if (!pumpUntil([&] { return !delegate->events.empty(); }))
            return nullptr;
        return window;
    }
};

} // namespace

TEST_F(CefViewsTest, WindowIsCreatedAndDestroyedAsUiTasks)
{
    CefRefPtr<RecordingWindowDelegate> delegate = new RecordingWindowDelegate();
    CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate.get());
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_FALSE(window->IsVisible());
    ASSERT_TRUE(pumpUntil([&] { return delegate->events.size() == 1; }));
    EXPECT_EQ("created", delegate->events[0]);
    EXPECT_NE(nullptr, window->GetWindowHandle());

    // A delegate that refuses keeps the window.
    delegate->allowClose = false;
    window->Show();
    // The refusal takes effect inside the call, so the window can be checked without pumping.
    window->Close();
    EXPECT_FALSE(window->IsClosed());
    EXPECT_TRUE(window->IsVisible());

    delegate->allowClose = true;
    window->Close();
    EXPECT_TRUE(window->IsClosed());
    EXPECT_FALSE(window->IsVisible());
    EXPECT_EQ(nullptr, window->GetWindowHandle());
    window->Close(); // a second close is nothing
    // A closed window stays in the list until its destruction task has run.
    EXPECT_EQ(1u, ViewsDriver::windows().size());
    ASSERT_TRUE(pumpUntil([&] { return ViewsDriver::windows().empty(); }));
    // Three calls to Close leave two "canclose" entries, one refused and one allowed; the call on
    // the closed window does not ask the delegate again.
    EXPECT_EQ((std::vector<std::string>{"created", "canclose", "canclose", "destroyed closed"}), delegate->events);
    EXPECT_FALSE(window->IsValid());
    window->Show();
    EXPECT_FALSE(window->IsVisible());
}

TEST_F(CefViewsTest, WindowClosedBeforeItsCreationIsOnlyDestroyed)
{
    CefRefPtr<RecordingWindowDelegate> delegate = new RecordingWindowDelegate();
    CefRefPtr<CefWindow> window = CefWindow::CreateTopLevelWindow(delegate.get());
    // No pumping has happened yet, so the creation task is still waiting. The close overtakes it,
    // and "created" must not appear afterwards.
    window->Close();
    ASSERT_TRUE(pumpUntil([&] { return ViewsDriver::windows().empty(); }));
    EXPECT_EQ((std::vector<std::string>{"canclose", "destroyed closed"}), delegate->events);
}

TEST_F(CefViewsTest, BoxLayoutSharesWhatIsLeftByFlexAndStretchesAcross)
{
    CefRefPtr<RecordingWindowDelegate> delegate = new RecordingWindowDelegate();
    CefRefPtr<CefWindow> window = createdWindow(delegate);
    ASSERT_TRUE(window);
    // The default settings stack children from top to bottom; the bar below asks for a horizontal
    // layout of its own.
    CefRefPtr<CefBoxLayout> layout = window->SetToBoxLayout(CefBoxLayoutSettings());

    CefRefPtr<CefPanel> bar = CefPanel::CreatePanel(nullptr);
    CefBoxLayoutSettings horizontal;
    horizontal.horizontal = true;
    bar->SetToBoxLayout(horizontal);
    CefRefPtr<CefMenuButton> first = CefMenuButton::CreateMenuButton(new RecordingMenuDelegate(), "&File");
    CefRefPtr<CefMenuButton> second = CefMenuButton::CreateMenuButton(new RecordingMenuDelegate(), "A&&B");
    bar->AddChildView(first.get());
    bar->AddChildView(second.get());

    CefRefPtr<CefPanel> top = CefPanel::CreatePanel(nullptr);
    CefRefPtr<CefPanel> bottom = CefPanel::CreatePanel(nullptr);
    window->AddChildView(top.get());
    window->AddChildView(bottom.get());
    // Added last but placed at index 0, so the bar is laid out above the two panels.
    window->AddChildViewAt(bar.get(), 0);
    layout->SetFlexForView(top.get(), 1);
    layout->SetFlexForView(bottom.get(), 3);
    window->SetBounds(CefRect(100, 50, 800, 424));

    ASSERT_EQ(3u, window->GetChildViewCount());
    EXPECT_EQ(bar.get(), window->GetChildViewAt(0).get());
    // Buttons: 8 a shown character and 8 on each side; "&" of a mnemonic takes no room, "&&" shows one.
    EXPECT_EQ(CefRect(0, 0, 800, 24), bar->GetBounds());
    // "&File" shows four characters: 4 * 8 + 2 * 8 = 48. "A&&B" shows three, A&B: 3 * 8 + 16 = 40,
    // and it starts where the first button ends.
    EXPECT_EQ(CefRect(0, 0, 48, 24), first->GetBounds());
    EXPECT_EQ(CefRect(48, 0, 40, 24), second->GetBounds());
    // The bar has no flex and keeps its 24, leaving 424 - 24 = 400. Flex 1 and 3 split that into
    // 100 and 300, so the bottom panel starts at 24 + 100 = 124.
    EXPECT_EQ(CefRect(0, 24, 800, 100), top->GetBounds());
    EXPECT_EQ(CefRect(0, 124, 800, 300), bottom->GetBounds());
    EXPECT_EQ(3, layout->GetFlexForView(bottom.get()));
    EXPECT_EQ(0, layout->GetFlexForView(bar.get()));

    // Points between a view, its window and the screen.
    CefPoint point(5, 6);
    ASSERT_TRUE(second->ConvertPointToWindow(point));
    // The button sits at x 48 in the window, so 5 becomes 53; the bar is at the top, so y stays 6.
    EXPECT_EQ(CefPoint(53, 6), point);
    ASSERT_TRUE(second->ConvertPointToScreen(point = CefPoint(5, 6)));
    // The window's corner at (100, 50) is added to (53, 6).
    EXPECT_EQ(CefPoint(153, 56), point);
    ASSERT_TRUE(bottom->ConvertPointFromScreen(point = CefPoint(100, 50)));
    // The panel's corner on the screen is (100, 50 + 124) = (100, 174). A point above it gives a
    // negative y, 50 - 174 = -124, and is not clamped.
    EXPECT_EQ(CefPoint(0, -124), point);
    EXPECT_EQ(CefRect(148, 50, 40, 24), second->GetBoundsInScreen());
    CefRefPtr<CefPanel> loose = CefPanel::CreatePanel(nullptr);
    // A view in no window has no place on the screen. The conversion fails and leaves the caller's
    // point as it was.
    EXPECT_FALSE(loose->ConvertPointToScreen(point = CefPoint(1, 1)));
    EXPECT_EQ(CefPoint(1, 1), point);

    // A removed child leaves the layout and its flex.
    window->RemoveChildView(top.get());
    window->Layout();
    EXPECT_FALSE(top->IsAttached());
    EXPECT_EQ(0, layout->GetFlexForView(top.get()));
    // With the other flexible panel gone, the remaining one takes all 400, whatever its flex
    // number.
    EXPECT_EQ(CefRect(0, 24, 800, 400), bottom->GetBounds());
}

TEST_F(CefViewsTest, WindowPlacementIsRecorded)
{
    CefRefPtr<RecordingWindowDelegate> delegate = new RecordingWindowDelegate();
    CefRefPtr<CefWindow> window = createdWindow(delegate);
    ASSERT_TRUE(window);
    window->SetBounds(CefRect(10, 20, 300, 200));
    window->CenterWindow(CefSize(400, 300));
    EXPECT_TRUE(window->IsCentered());
    // The given size replaces the 300 by 200 set before. The middle is (760 + 200, 390 + 150) =
    // (960, 540), the centre of a 1920 by 1080 screen.
    EXPECT_EQ(CefRect(760, 390, 400, 300), window->GetBounds());
    window->Maximize();
    EXPECT_TRUE(window->IsMaximized());
    EXPECT_EQ(CefWindow::screenBounds(), window->GetBounds());
    window->Restore();
    EXPECT_FALSE(window->IsMaximized());
    // Restore goes back to the bounds held just before Maximize, the centred ones, not to the
    // first SetBounds.
    EXPECT_EQ(CefRect(760, 390, 400, 300), window->GetBounds());
}

TEST_F(CefViewsTest, MenuButtonStaysPressedWhileItsMenuIsOpen)
{
    CefRefPtr<RecordingWindowDelegate> windowDelegate = new RecordingWindowDelegate();
    CefRefPtr<CefWindow> window = createdWindow(windowDelegate);
    ASSERT_TRUE(window);
    window->SetToBoxLayout(CefBoxLayoutSettings());
    CefRefPtr<RecordingMenuDelegate> delegate = new RecordingMenuDelegate();
    delegate->menu = CefMenuModel::CreateMenuModel(static_cast<CefMenuModelDelegate*>(delegate.get()));
    delegate->menu->AddItem(7, "Seven");
    CefRefPtr<CefMenuModel> sub = delegate->menu->AddSubMenu(8, "More");
    sub->AddItem(9, "Nine");
    CefRefPtr<CefMenuButton> button =
        CefMenuButton::CreateMenuButton(static_cast<CefMenuButtonDelegate*>(delegate.get()), "Menu");
    window->AddChildView(button.get());
    window->SetBounds(CefRect(100, 50, 640, 480));

    ViewsDriver driver(window);
    EXPECT_FALSE(driver.openMenu());
    // The press comes with the button's bottom right corner on the screen, the button held down.
    driver.pressButton(button);
    ASSERT_TRUE(driver.openMenu());
    // The window starts at (100, 50) and the button is stretched over its width of 640 with a
    // height of 24: 100 + 640 = 740 and 50 + 24 = 74.
    EXPECT_EQ(CefPoint(740, 74), driver.openMenu()->screenPoint);
    EXPECT_EQ(CEF_MENU_ANCHOR_TOPRIGHT, driver.openMenu()->anchor);
    EXPECT_EQ(CEF_BUTTON_STATE_PRESSED, button->GetState());

    driver.moveMouse(CefPoint(1, 2));
    driver.pressOpenSubmenuKey(true);
    driver.pressCloseSubmenuKey(false);
    EXPECT_FALSE(driver.runCommand(8)); // a sub-menu is no command
    EXPECT_FALSE(driver.runCommand(77));
    // A command of a sub-menu reaches the delegate of the menu that was shown; the menu closes first.
    EXPECT_TRUE(driver.runCommand(9, EVENTFLAG_SHIFT_DOWN));
    EXPECT_FALSE(driver.openMenu());
    EXPECT_EQ(CEF_BUTTON_STATE_NORMAL, button->GetState());
    // Seven is a real command of this menu, but the menu has closed, so there is nothing to pick
    // from.
    EXPECT_FALSE(driver.runCommand(7));

    driver.pressButton(button, CefPoint(3, 4));
    // Dismissing closes the menu without a command, so the expected list ends in "closed" with no
    // "execute" after it.
    driver.dismissMenu();
    EXPECT_EQ(
        (std::vector<std::string>{"pressed 740,74 2", "show", "mouse 1,2", "open submenu rtl", "close submenu ltr",
                                  "closed", "execute 9 2", "pressed 3,4 2", "show", "closed"}),
        delegate->events);
    // The list of shown menus keeps those already closed, so the second one can still be
    // inspected.
    ASSERT_EQ(2u, driver.shownMenus().size());
    EXPECT_EQ(CefPoint(3, 4), driver.shownMenus()[1].screenPoint);

    // A window that closes takes its open menu with it.
    driver.pressButton(button);
    // The last event is checked without pumping: the menu closes and the button is released within
    // the call to Close.
    window->Close();
    EXPECT_EQ("closed", delegate->events.back());
    EXPECT_EQ(CEF_BUTTON_STATE_NORMAL, button->GetState());
    delegate->menu = nullptr; // the menu holds its delegate
}

TEST_F(CefViewsTest, MenuModelKeepsKindsChecksAndColours)
{
    CefRefPtr<RecordingMenuDelegate> delegate = new RecordingMenuDelegate();
    CefRefPtr<CefMenuModel> menu = CefMenuModel::CreateMenuModel(static_cast<CefMenuModelDelegate*>(delegate.get()));
    EXPECT_EQ(0u, menu->GetCount());
    menu->AddItem(1, "One");
    menu->AddSeparator();
    menu->AddCheckItem(2, "Two");
    CefRefPtr<CefMenuModel> sub = menu->AddSubMenu(3, "Three");
    ASSERT_TRUE(sub);
    // The sub-menu was created without naming a delegate and takes over its parent's. The cast
    // goes back to the full class so that the two pointers can be compared.
    EXPECT_EQ(delegate.get(), static_cast<RecordingMenuDelegate*>(sub->GetDelegate().get()));

    const cef_menu_item_type_t types[] = {MENUITEMTYPE_COMMAND, MENUITEMTYPE_SEPARATOR, MENUITEMTYPE_CHECK,
                                          MENUITEMTYPE_SUBMENU};
    ASSERT_EQ(4u, menu->GetCount());
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(types[i], menu->GetTypeAt(i)) << i;
    EXPECT_EQ(sub.get(), menu->GetSubMenu(3).get());
    // An unknown command id gives the "none" type.
    EXPECT_EQ(MENUITEMTYPE_NONE, menu->GetType(42));

    EXPECT_FALSE(menu->IsChecked(2));
    EXPECT_TRUE(menu->SetChecked(2, true));
    EXPECT_TRUE(menu->IsChecked(2));
    EXPECT_FALSE(menu->SetChecked(1, true)); // only check items tick
    EXPECT_FALSE(menu->IsChecked(1));

    // The menu's default colour holds for every entry without one of its own.
    cef_color_t color = 1;
    // The variable starts at 1, so reading 0 shows that the call wrote the unset colour and did
    // not just leave the variable alone.
    EXPECT_TRUE(menu->GetColorAt(0, CEF_MENU_COLOR_TEXT, color));
    EXPECT_EQ(0u, color);
    // Index -1 addresses the menu's default and not an entry. Entry 1 then reads this colour,
    // while entry 2 reads the one set for it on the next line.
    EXPECT_TRUE(menu->SetColorAt(-1, CEF_MENU_COLOR_TEXT, 0xFF112233));
    EXPECT_TRUE(menu->SetColor(2, CEF_MENU_COLOR_TEXT, 0xFF445566));
    EXPECT_TRUE(menu->GetColor(1, CEF_MENU_COLOR_TEXT, color));
    EXPECT_EQ(0xFF112233u, color);
    EXPECT_TRUE(menu->GetColor(2, CEF_MENU_COLOR_TEXT, color));
    EXPECT_EQ(0xFF445566u, color);
    EXPECT_FALSE(menu->SetColor(42, CEF_MENU_COLOR_TEXT, 0));
    // Four entries have indexes 0 to 3, so 4 is just past the end and is refused.
    EXPECT_FALSE(menu->SetColorAt(4, CEF_MENU_COLOR_TEXT, 0));
    // The COUNT value marks the end of the colour kinds and is not a kind itself.
    EXPECT_FALSE(menu->GetColorAt(0, CEF_MENU_COLOR_COUNT, color));

    // Without a delegate the model is the page's default context menu, as before.
    CefRefPtr<CefMenuModel> pageMenu = CefMenuModel::CreateMenuModel(nullptr);
    EXPECT_EQ(7u, pageMenu->GetCount());
    EXPECT_EQ(MENU_ID_BACK, pageMenu->GetCommandIdAt(0));
}

TEST_F(CefViewsTest, DestroyedWindowEndsItsBrowserViewsBrowser)
{
    CefRefPtr<cef_test::RecordingClient> client = new cef_test::RecordingClient();
    CefRefPtr<BrowserViewDelegate> viewDelegate = new BrowserViewDelegate();
    // Without the framework running, or without a client, a browser view has no browser.
    EXPECT_FALSE(CefBrowserView::CreateBrowserView(client.get(), "https://app.test/", CefBrowserSettings(), nullptr,
                                                   nullptr, viewDelegate.get())
                     ->GetBrowser());
    ASSERT_TRUE(initialize(nullptr));
    EXPECT_FALSE(CefBrowserView::CreateBrowserView(nullptr, "https://app.test/", CefBrowserSettings(), nullptr, nullptr,
                                                   viewDelegate.get())
                     ->GetBrowser());

    CefRefPtr<CefBrowserView> view = CefBrowserView::CreateBrowserView(
        client.get(), "https://app.test/", CefBrowserSettings(), nullptr, nullptr, viewDelegate.get());
    // The browser exists as soon as the view is created and loads its page before the view belongs
    // to any window.
    CefRefPtr<CefBrowser> browser = view->GetBrowser();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(pumpUntil([&] { return client->saw("loadend https://app.test/ 200"); }));

    CefRefPtr<RecordingWindowDelegate> delegate = new RecordingWindowDelegate();
    CefRefPtr<CefWindow> window = createdWindow(delegate);
    ASSERT_TRUE(window);
    view->SetID(5);
    window->AddChildView(view.get());
    view->RequestFocus();
    EXPECT_TRUE(view->HasFocus());
    EXPECT_EQ(view.get(), window->GetViewForID(view->GetID()).get());

    window->Close();
    // The window closes at once, but the browser's end has to be pumped; the client's
    // "beforeclose" marks the point from which the checks below hold.
    ASSERT_TRUE(pumpUntil([&] { return client->saw("beforeclose"); }));
    // The id is read through the test's own reference, because the view no longer gives out its
    // browser at this point.
    EXPECT_EQ(std::vector<int>{browser->GetIdentifier()}, viewDelegate->destroyedBrowsers);
    EXPECT_FALSE(view->IsValid());
    EXPECT_FALSE(view->GetBrowser());
    EXPECT_FALSE(view->HasFocus());
}
