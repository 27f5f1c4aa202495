/*
 * Checks how windows and browser views find each other: a main window gets its view at creation or
 * later, while a pop-up has no engine window until OnPopupBrowserViewCreated brings its view. The
 * fixture holds the manager through ManagerOwner, and browserView() makes that manager the
 * delegate of the views it creates, so the end of a browser is reported back to it. An AppWindow
 * learns of its engine window once the UI queue has run, which is why the tests wait in created()
 * before they use GetWindow(). Results are read from the window tree and from exact counts of log
 * lines.
 */
#include "bm-mac/Bremmel-CEF/Shell/CefWindowManager.h"
#include "bm-mac/Bremmel-CEF/Shell/AppWindow.h"
#include "tests/app/Shell/ShellWindowTestSupport.h"

#include <stdexcept>
#include <string>

using bremmel::AppWindow;
using bremmel::CefWindowManager;
using bremmel::LocalSettings;
using cef_shim::ViewsDriver;
using cef_test::pumpUntil;
using cef_test::RecordingClient;

namespace
{

// The application object's part: it hands out the manager as the pop-ups' browser view delegate.
class ManagerOwner : public CefWindowManager::ICallback
{
public:
    // Null until someone sets it; the last test relies on that to get a null delegate.
    CefRefPtr<CefWindowManager> manager;
    CefRefPtr<CefWindowManager> getWindowManagerPtr() override { return manager; }
};

class CefWindowManagerTest : public shell_test::ShellWindowTest
{
protected:
    void SetUp() override
    {
        shell_test::ShellWindowTest::SetUp();
        ASSERT_TRUE(initialize(nullptr));
        // The owner holds a counted reference to the manager, while the manager is given the plain
        // address of the owner. The owner is a fixture member, so it outlives the test body.
        m_owner.manager = CefWindowManager::Create(&m_owner);
    }
    void TearDown() override
    {
        shell_test::ShellWindowTest::TearDown();
        // Released after the base teardown, so m_owner can still hand out the manager while the
        // base class takes down whatever the test left open.
        m_owner.manager = nullptr;
    }

    CefRefPtr<CefWindowManager> manager() const { return m_owner.manager; }

    // A browser view whose browser exists, its delegate the manager.
    CefRefPtr<CefBrowserView> browserView(const std::string& url = "https://app.test/")
    {
        // The last argument makes the manager the view's delegate; the tests that count "browser
        // destruction" log lines depend on it. Views made here share m_client, so its records do
        // not separate one browser from another.
        return CefBrowserView::CreateBrowserView(m_client.get(), url, CefBrowserSettings(), nullptr, nullptr,
                                                 manager().get());
    }

    // Runs the UI queue until the window's engine window exists.
    static bool created(CefRefPtr<AppWindow> window)
    {
        // Callers assert on the result, because GetWindow() is still null if the wait fails and
        // the next line would dereference it.
        return pumpUntil([&] { return window->GetWindow() != nullptr; });
    }

    // Each value is paired with its Set flag, which is how CEF marks a feature as given by the
    // page. PopupWithoutASizeGetsTheDefaultWindowSize leaves flags out on purpose.
    static CefPopupFeatures features(int x, int y, int width, int height)
    {
        CefPopupFeatures popup;
        popup.x = x;
        popup.xSet = 1;
        popup.y = y;
        popup.ySet = 1;
        popup.width = width;
        popup.widthSet = 1;
        popup.height = height;
        popup.heightSet = 1;
        return popup;
    }

    ManagerOwner m_owner;
    CefRefPtr<RecordingClient> m_client = new RecordingClient();
    // Handed to CreateMain by address, so it has to live as long as the windows; as a member it is
    // destroyed after TearDown has run.
    shell_test::RecordingMenuCallback m_menuCallback;
};

} // namespace

TEST(CefWindowManager, CreateRefusesANullCallback)
{
    // Caught by hand instead of with EXPECT_THROW because the message is checked too: it has to
    // name the class. An exception of another type would leave the test body and fail it.
    try
    {
        CefWindowManager::Create(nullptr);
        FAIL() << "no exception";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ("CefWindowManager", e.what());
    }
}

TEST_F(CefWindowManagerTest, MainWindowHasTheMenuBarAboveTheBrowserViewAndShowsOnlyWhenRestored)
{
    LocalSettings::WindowSettings settings;
    // Four different numbers, so a swap shows: left 30 and top 40 have to come out as x 30 and y
    // 40 in the bounds below.
    settings.top = 40;
    settings.left = 30;
    settings.width = 1000;
    settings.height = 700;
    CefRefPtr<CefBrowserView> view = browserView();
    CefRefPtr<AppWindow> main = manager()->CreateMain(settings, view, &m_menuCallback);
    // CreateMain has already asked for the engine window, which the driver lists, but the
    // AppWindow has no handle until the queue has delivered the creation notice.
    EXPECT_EQ(nullptr, main->GetWindowHandle());
    ASSERT_EQ(1u, ViewsDriver::windows().size());
    ASSERT_TRUE(created(main));

    CefRefPtr<CefWindow> window = main->GetWindow();
    EXPECT_EQ(CefRect(30, 40, 1000, 700), window->GetBounds());
    EXPECT_EQ("Bremmel", window->GetTitle().ToString());
    // Creation alone must not show a main window; Restore() does that further down.
    EXPECT_FALSE(window->IsVisible());
    EXPECT_NE(nullptr, main->GetWindowHandle());
    EXPECT_EQ(window->GetWindowHandle(), main->GetWindowHandle());

    // Child order is screen order from top to bottom: the bar at index 0, the browser view at
    // index 1.
    ASSERT_EQ(2u, window->GetChildViewCount());
    CefRefPtr<CefPanel> menuBar = window->GetChildViewAt(0)->AsPanel();
    ASSERT_TRUE(menuBar);
    EXPECT_EQ(2u, menuBar->GetChildViewCount());
    EXPECT_EQ(view.get(), window->GetChildViewAt(1).get());
    // Other tests find the browser view in its window by this id. Flex 1 lets the view take the
    // height the bar leaves over.
    EXPECT_EQ(2, view->GetID());
    EXPECT_EQ(1, window->GetLayout()->GetFlexForView(view.get()));
    // The page takes all the height below the bar.
    EXPECT_EQ(CefRect(0, 0, 1000, 24), menuBar->GetBounds());
    // The bar is 24 high, so the view starts at y 24 and gets 700 - 24 = 676.
    EXPECT_EQ(CefRect(0, 24, 1000, 676), view->GetBounds());
    EXPECT_EQ(1u, logLines("Information", "App Window: Got notification about window creation and have a valid "
                                          "browser view, assigning it to a window"));

    main->Restore();
    EXPECT_TRUE(window->IsVisible());
    // Neither maximised nor centred: the position from the settings is kept, unlike for a pop-up,
    // which is moved to the centre.
    EXPECT_FALSE(window->IsMaximized());
    EXPECT_FALSE(window->IsCentered());
    EXPECT_TRUE(view->HasFocus());
    EXPECT_EQ(CefRect(30, 40, 1000, 700), window->GetBounds());

    // The bar reports to the menu callback it was given.
    ViewsDriver driver(window);
    // Child 1 of the bar is the Help menu, which holds the check item 32702. The callback records
    // it as command 6 with its new state, hence "6 true".
    driver.pressButton(menuBar->GetChildViewAt(1)->AsButton()->AsLabelButton()->AsMenuButton());
    EXPECT_TRUE(driver.runCommand(32702));
    EXPECT_EQ(std::vector<std::string>{"6 true"}, m_menuCallback.commands);

    // Closing ends the browser; the main browser is no pop-up of the manager's.
    main->Close();
    // Closing finishes through the UI queue, so the handle and window are checked only after the
    // browser has reported its end.
    ASSERT_TRUE(pumpUntil([&] { return m_client->saw("beforeclose"); }));
    EXPECT_EQ(nullptr, main->GetWindowHandle());
    EXPECT_EQ(nullptr, main->GetWindow());
    EXPECT_TRUE(ViewsDriver::windows().empty());
    // The manager is the delegate of this view as well, so it is told about the browser's end,
    // searches its pop-ups and finds none that match.
    EXPECT_EQ(1u, logLines("Information", "Failed to find a window assosiated with a browser view"));
    main->Close(); // nothing left to close
}

TEST_F(CefWindowManagerTest, MaximisedSettingsMaximiseTheRestoredWindow)
{
    LocalSettings::WindowSettings settings;
    settings.maximized = true;
    CefRefPtr<CefBrowserView> view = browserView();
    CefRefPtr<AppWindow> main = manager()->CreateMain(settings, view, &m_menuCallback);
    ASSERT_TRUE(created(main));
    // The setting is not applied at creation; the window turns maximised when Restore() shows it.
    EXPECT_FALSE(main->GetWindow()->IsMaximized());
    main->Restore();
    EXPECT_TRUE(main->GetWindow()->IsVisible());
    EXPECT_TRUE(main->GetWindow()->IsMaximized());
}

TEST_F(CefWindowManagerTest, BrowserViewArrivingAfterTheWindowIsPutInIt)
{
    CefRefPtr<CefBrowserView> none;
    CefRefPtr<AppWindow> main = manager()->CreateMain(LocalSettings::WindowSettings(), none, &m_menuCallback);
    // CreateMain passes the missing view on and still makes the window, so a null view costs a
    // warning and not a failure.
    EXPECT_EQ(1u, logLines("Warning", "SetBrowserView: browser view is null"));
    // Nothing to put anywhere yet.
    main->AssignBrowserViewToAValidWindow();
    EXPECT_EQ(1u, logLines("Warning", "AssignBrowserViewToAValidWindow: Window or browser view is null"));
    ASSERT_TRUE(created(main));
    // Just the menu bar so far.
    EXPECT_EQ(1u, main->GetWindow()->GetChildViewCount());
    main->Restore(); // no browser view to focus

    CefRefPtr<CefBrowserView> view = browserView();
    // The engine window exists by now, so the view goes in at once. In the usual order it is the
    // creation notice that puts the view in the window.
    main->SetBrowserView(view);
    EXPECT_EQ(
        1u, logLines("Information", "SetBrowserView: Windows is already created, assigning browser view to a window"));
    ASSERT_EQ(2u, main->GetWindow()->GetChildViewCount());
    EXPECT_EQ(view.get(), main->GetWindow()->GetViewForID(2).get());
    // Default settings give a window 1400 wide and 900 high, so 900 - 24 = 876 is left below the
    // bar.
    EXPECT_EQ(CefRect(0, 24, 1400, 876), view->GetBounds());
}

TEST_F(CefWindowManagerTest, PopupWaitsForItsBrowserViewThenShowsCentredWithoutMenuBar)
{
    // The AppWindow returned here is kept by the manager as waiting until a browser view is
    // reported.
    CefRefPtr<AppWindow> popup = manager()->CreatePopup(features(10, 20, 300, 200));
    EXPECT_EQ(1u, logLines("Information", "Successfully created new empty popup window"));
    // No engine window until the browser view comes.
    EXPECT_TRUE(ViewsDriver::windows().empty());

    // The conversion is checked by itself because the position cannot be seen in the window: the
    // pop-up is centred when shown.
    const LocalSettings::WindowSettings settings =
        CefWindowManager::popupFeaturesToWindowSettings(features(10, 20, 300, 200));
    EXPECT_EQ(10, settings.left);
    EXPECT_EQ(20, settings.top);
    EXPECT_EQ(300, settings.width);
    EXPECT_EQ(200, settings.height);
    EXPECT_FALSE(settings.maximized);

    CefRefPtr<CefBrowserView> opener = browserView();
    CefRefPtr<CefBrowserView> view = browserView("https://app.test/popup");
    // True tells CEF that the application has placed the view itself; on false CEF makes a default
    // window for it.
    EXPECT_TRUE(manager()->OnPopupBrowserViewCreated(opener, view, false));
    EXPECT_EQ(1u, logLines("Information", "Got notification about successful popup browser view creation"));
    EXPECT_EQ(1u, logLines("Information", "Configured popup window with a new browser view"));
    ASSERT_TRUE(created(popup));

    CefRefPtr<CefWindow> window = popup->GetWindow();
    EXPECT_TRUE(window->IsVisible());
    EXPECT_TRUE(window->IsCentered());
    // The requested position 10, 20 gives way to the centre. The numbers match an area of 1920 by
    // 1080: (1920 - 300) / 2 = 810 and (1080 - 200) / 2 = 440.
    EXPECT_EQ(CefRect(810, 440, 300, 200), window->GetBounds());
    ASSERT_EQ(1u, window->GetChildViewCount());
    EXPECT_EQ(view.get(), window->GetChildViewAt(0).get());
    EXPECT_EQ(CefRect(0, 0, 300, 200), view->GetBounds());
    EXPECT_TRUE(view->HasFocus());

    // Its window closing ends the pop-up's browser, and the manager forgets the window.
    const CefRefPtr<CefBrowser> browser = view->GetBrowser();
    popup->Close();
    ASSERT_TRUE(pumpUntil([&] { return ViewsDriver::windows().empty(); }));
    EXPECT_EQ(1u, logLines("Trace", "Removing saved popup window"));
    // Two repeated notices, the second with a null browser, must find nothing and remove nothing.
    // With the one from closing that makes three notices, two failed searches and still a single
    // removal.
    manager()->OnBrowserDestroyed(view, browser);
    manager()->OnBrowserDestroyed(view, nullptr);
    EXPECT_EQ(1u, logLines("Trace", "Removing saved popup window"));
    EXPECT_EQ(2u, logLines("Information", "Failed to find a window assosiated with a browser view"));
    EXPECT_EQ(3u, logLines("Information", "Got notification about browser destruction, try to find whether we have "
                                          "a window assosiated with it"));
}

TEST_F(CefWindowManagerTest, PopupsArePairedWithTheirBrowserViewsInOrder)
{
    // The widths 300 and 500 tell the two windows apart, so a view that landed in the wrong one
    // would show.
    CefRefPtr<AppWindow> first = manager()->CreatePopup(features(0, 0, 300, 200));
    CefRefPtr<AppWindow> second = manager()->CreatePopup(features(0, 0, 500, 400));
    CefRefPtr<CefBrowserView> opener = browserView();
    CefRefPtr<CefBrowserView> firstView = browserView("https://app.test/1");
    CefRefPtr<CefBrowserView> secondView = browserView("https://app.test/2");
    ASSERT_TRUE(manager()->OnPopupBrowserViewCreated(opener, firstView, false));
    ASSERT_TRUE(manager()->OnPopupBrowserViewCreated(opener, secondView, false));
    ASSERT_TRUE(created(first));
    ASSERT_TRUE(created(second));
    EXPECT_EQ(firstView.get(), first->GetWindow()->GetViewForID(2).get());
    EXPECT_EQ(300, first->GetWindow()->GetBounds().width);
    EXPECT_EQ(secondView.get(), second->GetWindow()->GetViewForID(2).get());
    EXPECT_EQ(500, second->GetWindow()->GetBounds().width);
    // Nobody is waiting any more.
    EXPECT_FALSE(manager()->OnPopupBrowserViewCreated(opener, browserView("https://app.test/3"), false));
}

TEST_F(CefWindowManagerTest, PopupBrowserViewThatCannotBePairedIsRefused)
{
    CefRefPtr<CefBrowserView> opener = browserView();
    // A null client leaves this view without a browser here, which the assertion confirms before
    // the view is used as a bad argument.
    CefRefPtr<CefBrowserView> withoutBrowser = CefBrowserView::CreateBrowserView(
        nullptr, "https://app.test/", CefBrowserSettings(), nullptr, nullptr, manager().get());
    ASSERT_FALSE(withoutBrowser->GetBrowser());

    // The view itself is good; it is refused because no pop-up window was created beforehand.
    EXPECT_FALSE(manager()->OnPopupBrowserViewCreated(opener, browserView("https://app.test/early"), false));
    EXPECT_EQ(1u, logLines("Warning", "OnPopupBrowserViewCreated: created popup windows list is empty"));

    CefRefPtr<AppWindow> popup = manager()->CreatePopup(features(0, 0, 300, 200));
    // Both refusals must come before the waiting window is taken off the list and before an engine
    // window is made for it.
    EXPECT_FALSE(manager()->OnPopupBrowserViewCreated(opener, nullptr, false));
    EXPECT_EQ(1u, logLines("Warning", "OnPopupBrowserViewCreated called with browser view set to null"));
    EXPECT_FALSE(manager()->OnPopupBrowserViewCreated(opener, withoutBrowser, false));
    EXPECT_EQ(1u, logLines("Warning", "OnPopupBrowserViewCreated called with browser set to null"));
    EXPECT_TRUE(ViewsDriver::windows().empty());

    // The waiting window is still there for the next good view.
    CefRefPtr<CefBrowserView> view = browserView("https://app.test/popup");
    EXPECT_TRUE(manager()->OnPopupBrowserViewCreated(opener, view, false));
    ASSERT_TRUE(created(popup));
    EXPECT_EQ(view.get(), popup->GetWindow()->GetViewForID(2).get());
}

TEST_F(CefWindowManagerTest, PopupWithoutASizeGetsTheDefaultWindowSize)
{
    // Only x is given. The top falls to 0, while width and height come from a default
    // WindowSettings, so no size of 0 gets through.
    CefPopupFeatures unsized;
    unsized.x = 5;
    unsized.xSet = 1;
    const LocalSettings::WindowSettings settings = CefWindowManager::popupFeaturesToWindowSettings(unsized);
    EXPECT_EQ(5, settings.left);
    EXPECT_EQ(0, settings.top);
    EXPECT_EQ(LocalSettings::WindowSettings().width, settings.width);
    EXPECT_EQ(LocalSettings::WindowSettings().height, settings.height);
}

TEST_F(CefWindowManagerTest, PopupBrowserViewsGetTheManagerTheApplicationHandsOut)
{
    CefRefPtr<CefBrowserView> opener = browserView();
    EXPECT_EQ(manager().get(),
              manager()->GetDelegateForPopupBrowserView(opener, CefBrowserSettings(), m_client.get(), false).get());

    // The manager asks its callback instead of returning itself: this owner holds no manager, so
    // the answer is null although "other" exists. The owner is declared first and so is destroyed
    // after the manager that points to it.
    ManagerOwner empty;
    CefRefPtr<CefWindowManager> other = CefWindowManager::Create(&empty);
    EXPECT_EQ(nullptr, other->GetDelegateForPopupBrowserView(opener, CefBrowserSettings(), m_client.get(), false));
}
