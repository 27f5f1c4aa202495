/*
 * Checks the menu bar at three levels: labels and ids in WindowMenuBarBase, the File and Help
 * menus RootWindowMenu builds with it, and the colours both get. A chosen command goes from the
 * open CefMenuModel to MenuBarExecuteCommand of the bar's callback; RootWindowMenu is such a
 * callback and turns the menu id into a command of the application. MenuBarTest provides a shown
 * window in which ViewsDriver plays mouse and keys, and ThreeMenuBarTest adds a plain bar with ids
 * 10 to 12. A bar's panel has to be in the window, through addToWindow(), before its buttons are
 * pressed.
 */
#include "bm-mac/Bremmel-CEF/Shell/RootWindowMenu.h"
#include "bm-mac/Bremmel-CEF/Shell/WindowMenuBarBase.h"
#include "bm-mac/Bremmel-CEF/Shell/bm_controls_styling.h"
#include "tests/app/Shell/ShellWindowTestSupport.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using bremmel::RootWindowMenu;
using bremmel::WindowMenuBarBase;
using cef_shim::ViewsDriver;
using cef_test::pumpUntil;

namespace
{

class RecordingBarCallback : public WindowMenuBarBase::ICallback
{
public:
    std::vector<std::string> commands;
    void MenuBarExecuteCommand(CefRefPtr<CefMenuModel> menuModel, int commandId, cef_event_flags_t eventFlags) override
    {
        // The tick is read during the call, so " ticked" proves that the model was switched before
        // the callback ran and not after it.
        commands.push_back(std::to_string(commandId) + (menuModel->IsChecked(commandId) ? " ticked" : ""));
    }
};

// CefMenuModel::CreateMenuModel takes a delegate, and ExecuteCommand is pure virtual in CEF; the
// colour test needs menus but runs no commands from them.
class NullMenuDelegate : public CefMenuModelDelegate
{
public:
    void ExecuteCommand(CefRefPtr<CefMenuModel> menuModel, int commandId, cef_event_flags_t eventFlags) override {}
    IMPLEMENT_REFCOUNTING(NullMenuDelegate);
};

// The defaults of CefWindowDelegate are enough here; reference counting is all that has to be
// added to create one.
class PlainWindowDelegate : public CefWindowDelegate
{
    IMPLEMENT_REFCOUNTING(PlainWindowDelegate);
};

// A shown window at (100, 50), 800 wide, with a menu bar panel on top.
class MenuBarTest : public shell_test::ShellWindowTest
{
protected:
    void SetUp() override
    {
        shell_test::ShellWindowTest::SetUp();
        m_window = CefWindow::CreateTopLevelWindow(new PlainWindowDelegate());
        // Default box settings stack the children vertically, so a bar inserted at index 0 sits at
        // the top.
        m_window->SetToBoxLayout(CefBoxLayoutSettings());
        m_window->SetBounds(CefRect(100, 50, 800, 600));
        m_window->Show();
    }

    void addToWindow(CefRefPtr<CefPanel> panel)
    {
        m_window->AddChildViewAt(panel.get(), 0);
        // Gives the panel and its buttons their bounds; tests that compare screen positions or
        // move the mouse need them.
        m_window->Layout();
    }

    // Takes the position in the panel, not the button's id. CEF has no direct step from a view to
    // a menu button, so the cast goes down one class at a time.
    static CefRefPtr<CefMenuButton> button(CefRefPtr<CefPanel> panel, int index)
    {
        return panel->GetChildViewAt(index)->AsButton()->AsLabelButton()->AsMenuButton();
    }

    // The model of the open menu, or null.
    CefRefPtr<CefMenuModel> openModel() const
    {
        // The driver answers with an empty optional when no menu is open; this turns it into a
        // null model that tests can compare directly.
        const std::optional<CefShownMenu> menu = ViewsDriver(m_window).openMenu();
        return menu ? menu->model : nullptr;
    }

    CefRefPtr<CefWindow> m_window;
};

// A bar of three menus, "&One", "&Two" and "T&hree", from id 10 on.
class ThreeMenuBarTest : public MenuBarTest
{
protected:
    void SetUp() override
    {
        MenuBarTest::SetUp();
        // Ids count up from 10 in order of creation, so the menu at position n has id 10 + n,
        // which model() relies on.
        m_bar = new WindowMenuBarBase(&m_callback, 10);
        // The three menus use the same item id 100. Each has its own model, so a command is looked
        // up in the open menu and the ids do not clash. The null argument means the new menu's id
        // is not wanted.
        for (const char* label : {"&One", "&Two", "T&hree"})
            m_bar->CreateMenuModel(label, nullptr)->AddItem(100, "Item");
        addToWindow(m_bar->GetMenuPanel());
    }
    void TearDown() override
    {
        // The bar lets go of its panel and menus while the window still exists; the base class
        // tears down afterwards.
        m_bar->Reset();
        MenuBarTest::TearDown();
    }

    // Hides the two-argument version of the base class, hence the qualified call.
    CefRefPtr<CefMenuButton> button(int index) const { return MenuBarTest::button(m_bar->GetMenuPanel(), index); }
    CefRefPtr<CefMenuModel> model(int index) const { return m_bar->GetMenuModel(10 + index); }

    // Declared before m_bar and so destroyed after it: the bar is given only the plain address of
    // this callback.
    RecordingBarCallback m_callback;
    CefRefPtr<WindowMenuBarBase> m_bar;
};

} // namespace

TEST_F(MenuBarTest, ApplicationMenuHoldsFileAndHelpWithTheirItems)
{
    shell_test::RecordingMenuCallback callback;
    RootWindowMenu menu(&callback);
    CefRefPtr<CefPanel> panel = menu.createMenu();
    ASSERT_TRUE(panel);
    ASSERT_EQ(2u, panel->GetChildViewCount());

    struct Item
    {
        int id;
        cef_menu_item_type_t type;
        std::string label;
    };
    // Listed in display order, not id order: Exit has the lowest id but comes last. Separators
    // report -1 as their command id.
    const std::vector<Item> file = {{32501, MENUITEMTYPE_COMMAND, "Send Files"},
                                    {32502, MENUITEMTYPE_COMMAND, "Share Files"},
                                    {-1, MENUITEMTYPE_SEPARATOR, ""},
                                    {32503, MENUITEMTYPE_COMMAND, "Check For Updates..."},
                                    {-1, MENUITEMTYPE_SEPARATOR, ""},
                                    {32500, MENUITEMTYPE_COMMAND, "E&xit"}};
    const std::vector<Item> help = {{32700, MENUITEMTYPE_COMMAND, "Clear App Data And Restart..."},
                                    {32701, MENUITEMTYPE_COMMAND, "Open Logs in Explorer"},
                                    {32702, MENUITEMTYPE_CHECK, "Enable Verbose Logging"},
                                    {32703, MENUITEMTYPE_COMMAND, "Submit App Logs..."},
                                    {-1, MENUITEMTYPE_SEPARATOR, ""},
                                    {32704, MENUITEMTYPE_COMMAND, "About Bremmel..."}};
    // The items are references to the two lists above, so the table copies nothing and has to stay
    // in their scope.
    const struct
    {
        int id;
        std::string label;
        const std::vector<Item>& items;
    } menus[] = {{3, "&File", file}, {4, "&Help", help}};

    for (std::size_t m = 0; m < 2; ++m)
    {
        CefRefPtr<CefMenuButton> menuButton = button(panel, static_cast<int>(m));
        EXPECT_EQ(menus[m].label, menuButton->GetText().ToString());
        EXPECT_EQ(menus[m].id, menuButton->GetID());
        EXPECT_EQ(100, menuButton->GetGroupID());
        EXPECT_TRUE(menuButton->IsInkDropEnabled());
        CefRefPtr<CefMenuModel> model = menu.menuBar()->GetMenuModel(menus[m].id);
        ASSERT_TRUE(model) << menus[m].label;
        // Fatal on purpose: the loop indexes the expected list with the model's count, and a
        // longer model would read past its end.
        ASSERT_EQ(menus[m].items.size(), model->GetCount()) << menus[m].label;
        for (std::size_t i = 0; i < model->GetCount(); ++i)
        {
            EXPECT_EQ(menus[m].items[i].id, model->GetCommandIdAt(i)) << menus[m].label << " " << i;
            EXPECT_EQ(menus[m].items[i].type, model->GetTypeAt(i)) << menus[m].label << " " << i;
            EXPECT_EQ(menus[m].items[i].label, model->GetLabelAt(i).ToString()) << menus[m].label << " " << i;
        }
    }
    // The keys are the lower-cased characters after the ampersand, the values the ids of the menus
    // they open.
    EXPECT_EQ((std::map<char16_t, int>{{u'f', 3}, {u'h', 4}}), menu.menuBar()->mnemonics());
    // Ids 2 and 5 lie just outside the range 3 to 4 on either side, where an error of one in the
    // lookup would show.
    EXPECT_FALSE(menu.menuBar()->GetMenuModel(2));
    EXPECT_FALSE(menu.menuBar()->GetMenuModel(5));
    EXPECT_FALSE(menu.menuBar()->HasMenuId(5));
    EXPECT_TRUE(menu.menuBar()->HasMenuId(4));

    // Building again gives the same two menus, not four.
    EXPECT_EQ(2u, menu.createMenu()->GetChildViewCount());
    // The second build starts at id 3 again; had the ids gone on counting, this button would have
    // 5.
    EXPECT_EQ(3, button(menu.menuBar()->GetMenuPanel(), 0)->GetID());
}

TEST_F(MenuBarTest, ChosenItemsReachTheApplicationMenuCallback)
{
    shell_test::RecordingMenuCallback callback;
    RootWindowMenu menu(&callback);
    CefRefPtr<CefPanel> panel = menu.createMenu();
    addToWindow(panel);
    ViewsDriver driver(m_window);

    // Ten cases for nine commands: the check item 32702 is chosen twice, so it reports true and
    // then false. The other ids are reported as a bare number, for example 32501 as "1".
    const struct
    {
        int menuIndex;
        int commandId;
        std::string reported;
    } cases[] = {
        {0, 32500, "0"}, {0, 32501, "1"},      {0, 32502, "2"},       {0, 32503, "3"}, {1, 32700, "4"},
        {1, 32701, "5"}, {1, 32702, "6 true"}, {1, 32702, "6 false"}, {1, 32703, "7"}, {1, 32704, "8"},
    };
    for (const auto& c : cases)
    {
        // Pressed anew for every case, since a command is chosen from an open menu.
        driver.pressButton(button(panel, c.menuIndex));
        ASSERT_TRUE(driver.runCommand(c.commandId)) << c.commandId;
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(callback.commands.empty());
        EXPECT_EQ(c.reported, callback.commands.back()) << c.commandId;
    }
    EXPECT_EQ(10u, callback.commands.size());
    // Two choices have brought the tick back to where it started.
    EXPECT_FALSE(menu.menuBar()->GetMenuModel(4)->IsChecked(32702));

    // Ids outside the table are no command of the application's.
    menu.MenuBarExecuteCommand(menu.menuBar()->GetMenuModel(3), 4242, EVENTFLAG_NONE);
    EXPECT_EQ(10u, callback.commands.size());

    // A command that fails is logged and stays inside the menu code.
    callback.throwOnCommand = true;
    // The callback throws from here on. CEF calls into the menu code, so an exception must not
    // travel out through it.
    driver.pressButton(button(panel, 0));
    EXPECT_NO_THROW(driver.runCommand(32501));
    // The log names the menu id 32501, not the command number 1, followed by the text of the
    // exception.
    EXPECT_EQ(1u, logLines("Error", "Menu command 32501 failed: command refused"));

    RootWindowMenu::MenuItemDesc desc;
    EXPECT_TRUE(RootWindowMenu::GetItemDataForId(32702, desc));
    EXPECT_EQ(bremmel::verbose_logging, desc.command);
    EXPECT_EQ(RootWindowMenu::checkItem, desc.kind);
    // The separator id stands for no command, so the lookup answers false.
    EXPECT_FALSE(RootWindowMenu::GetItemDataForId(RootWindowMenu::separatorId, desc));
}

TEST_F(MenuBarTest, MenuWithoutCallbackReportsNothing)
{
    // Null is allowed here, while WindowMenuBarBase refuses it: the bar's callback is the
    // RootWindowMenu itself, which then has nobody to pass commands to.
    RootWindowMenu menu(nullptr);
    CefRefPtr<CefPanel> panel = menu.createMenu();
    addToWindow(panel);
    ViewsDriver driver(m_window);
    driver.pressButton(button(panel, 1));
    EXPECT_TRUE(driver.runCommand(32702));
    // The tick belongs to the model and changes even though no one is told.
    EXPECT_TRUE(menu.menuBar()->GetMenuModel(4)->IsChecked(32702));
}

TEST(WindowMenuBarBase, MnemonicIsTheLowerCasedCharacterAfterTheFirstSingleAmpersand)
{
    // Ampersands are read from the left and a pair counts as a literal one. In "&&&Odd" the first
    // two form a pair and the third marks the O, giving 'o'; in "A&&B&c" the pair is skipped and c
    // is found. A lone ampersand at the end marks nothing, so the result is 0, and a digit is kept
    // as it is.
    const struct
    {
        const char* label;
        char16_t mnemonic;
    } cases[] = {
        {"&File", u'f'}, {"E&xit", u'x'}, {"&HELP", u'h'},  {"&&Save", 0}, {"A&&B&c", u'c'},
        {"Trail&", 0},   {"Plain", 0},    {"&&&Odd", u'o'}, {"", 0},       {"&1st", u'1'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.mnemonic, WindowMenuBarBase::mnemonicOf(c.label)) << c.label;
}

TEST(WindowMenuBarBase, ConstructionNeedsACallbackAndAPositiveFirstId)
{
    RecordingBarCallback callback;
    EXPECT_THROW(WindowMenuBarBase(nullptr, 3), std::invalid_argument);
    // Zero is the nearest value that is refused; the bar below starts at 1, the lowest that is
    // accepted.
    EXPECT_THROW(WindowMenuBarBase(&callback, 0), std::invalid_argument);
    CefRefPtr<WindowMenuBarBase> bar = new WindowMenuBarBase(&callback, 1);
    // Starts at 0, which is no valid menu id, so a value that was never written would be noticed.
    int id = 0;
    bar->CreateMenuModel("&A", &id);
    EXPECT_EQ(1, id);
    bar->CreateMenuModel("&B", &id);
    EXPECT_EQ(2, id);

    // Reset forgets the menus and starts the ids again.
    bar->Reset();
    // The panel is gone after Reset() and exists again once the next menu is created, so a pointer
    // fetched earlier is no longer the bar's panel.
    EXPECT_FALSE(bar->GetMenuPanel());
    EXPECT_FALSE(bar->GetMenuModel(1));
    EXPECT_TRUE(bar->mnemonics().empty());
    bar->CreateMenuModel("&C", &id);
    EXPECT_EQ(1, id);
    ASSERT_TRUE(bar->GetMenuPanel());
    EXPECT_EQ(1u, bar->GetMenuPanel()->GetChildViewCount());
    EXPECT_EQ((std::map<char16_t, int>{{u'c', 1}}), bar->mnemonics());
    bar->Reset();
}

TEST_F(ThreeMenuBarTest, PressedButtonShowsItsMenuUnderItself)
{
    ViewsDriver driver(m_window);
    // Read before the press, so the expected place does not depend on what showing the menu does
    // to the button.
    const CefRect bounds = button(1)->GetBoundsInScreen();
    driver.pressButton(button(1));
    const std::optional<CefShownMenu> shown = driver.openMenu();
    ASSERT_TRUE(shown);
    EXPECT_EQ(model(1).get(), shown->model.get());
    EXPECT_EQ(CEF_MENU_ANCHOR_TOPLEFT, shown->anchor);
    // The menu's top left corner lies 4 to the right of the button's left edge and exactly on its
    // bottom edge.
    EXPECT_EQ(CefPoint(bounds.x + 4, bounds.y + bounds.height), shown->screenPoint);
    EXPECT_EQ(CEF_BUTTON_STATE_PRESSED, button(1)->GetState());

    // A command goes to the callback, a check item ticked first.
    model(1)->AddCheckItem(101, "Check");
    // Item 101 was added to the model of the menu that is already open, and it can be chosen
    // without opening the menu again.
    EXPECT_TRUE(driver.runCommand(101));
    driver.pressButton(button(1));
    EXPECT_TRUE(driver.runCommand(100));
    EXPECT_EQ((std::vector<std::string>{"101 ticked", "100"}), m_callback.commands);
}

TEST_F(ThreeMenuBarTest, ArrowKeysPastAMenusEndMoveToTheNeighbourAndWrapAround)
{
    // The expected index is (from + step + 3) % 3 with a step of +1 or -1. From 2 with +1 that is
    // 6 % 3 = 0, and from 0 with -1 it is 2 % 3 = 2.
    const struct
    {
        int from;
        bool openKey;
        bool rtl;
        int to;
    } cases[] = {
        {0, false, false, 1}, {2, false, false, 0}, // close-submenu key, left to right: +1
        {1, true, false, 0},  {0, true, false, 2},  // open-submenu key, left to right: -1
        {0, true, true, 1},   {2, true, true, 0},   // right to left the other way round
        {1, false, true, 0},  {0, false, true, 2},
    };
    ViewsDriver driver(m_window);
    for (const auto& c : cases)
    {
        driver.pressButton(button(c.from));
        ASSERT_EQ(model(c.from).get(), openModel().get());
        // Opening with the button does not count as keyboard navigation; the flag must turn true
        // through the key press alone.
        EXPECT_FALSE(m_bar->lastNavigationWasByKeyboard());
        if (c.openKey)
            driver.pressOpenSubmenuKey(c.rtl);
        else
            driver.pressCloseSubmenuKey(c.rtl);
        EXPECT_EQ(model(c.to).get(), openModel().get()) << c.from << " " << c.openKey << " " << c.rtl;
        EXPECT_EQ(CEF_BUTTON_STATE_PRESSED, button(c.to)->GetState());
        // Only the button of the open menu may look pressed, so the one left behind has to give up
        // that state.
        EXPECT_NE(CEF_BUTTON_STATE_PRESSED, button(c.from)->GetState());
        EXPECT_TRUE(button(c.to)->HasFocus());
        EXPECT_TRUE(m_bar->lastNavigationWasByKeyboard());
        // Closing a top-level menu ends keyboard navigation.
        driver.dismissMenu();
        // This also gives the next case a clean start, with no open menu and the flag off.
        EXPECT_FALSE(m_bar->lastNavigationWasByKeyboard());
    }

    // Without an open menu of the bar the keys do nothing.
    driver.pressCloseSubmenuKey(false);
    // Called directly as well, so the bar is reached whether or not the driver passes on a key
    // while no menu is open.
    m_bar->UnhandledCloseSubmenu(model(0), false);
    EXPECT_FALSE(driver.openMenu());
}

TEST_F(ThreeMenuBarTest, MouseOverAnotherButtonOpensItsMenu)
{
    ViewsDriver driver(m_window);
    driver.pressButton(button(0));
    // The list of shown menus grows with each opening. Showing the same menu a second time would
    // leave the open model unchanged, but not this count.
    const std::size_t shownBefore = driver.shownMenus().size();

    // Over the open menu's own button: nothing changes.
    driver.moveMouse(centreOf(button(0)));
    EXPECT_EQ(shownBefore, driver.shownMenus().size());

    driver.moveMouse(centreOf(button(2)));
    EXPECT_EQ(model(2).get(), openModel().get());
    EXPECT_EQ(CEF_BUTTON_STATE_PRESSED, button(2)->GetState());
    EXPECT_NE(CEF_BUTTON_STATE_PRESSED, button(0)->GetState());

    // After keyboard navigation the flag stays while the mouse is over the bar, even between buttons,
    // and goes when it leaves the bar.
    driver.pressCloseSubmenuKey(false);
    // The key moved on from menu 2, the last one, and so wrapped to menu 0.
    ASSERT_EQ(model(0).get(), openModel().get());
    ASSERT_TRUE(m_bar->lastNavigationWasByKeyboard());
    const CefRect barInScreen = m_bar->GetMenuPanel()->GetBoundsInScreen();
    // Two inside the right edge of the bar, beyond the last button: still over the bar, but over
    // no button that could open a menu.
    driver.moveMouse(CefPoint(barInScreen.x + barInScreen.width - 2, barInScreen.y + 2));
    EXPECT_TRUE(m_bar->lastNavigationWasByKeyboard());
    EXPECT_EQ(model(0).get(), openModel().get());
    // Well below the bar. Leaving it clears the flag but does not close the open menu.
    driver.moveMouse(CefPoint(barInScreen.x + 10, barInScreen.y + 300));
    EXPECT_FALSE(m_bar->lastNavigationWasByKeyboard());
    EXPECT_EQ(model(0).get(), openModel().get());
}

TEST_F(MenuBarTest, ControlsAreStyledDarkWithInvertedTextAndAHoverShade)
{
    using namespace bremmel::bm_controls_styling;
    // The other two colours follow from this one. Hover adds 75 to each channel: 11, 20, 31
    // becomes 86, 95, 106. Text is the inverse: 255 - 11 = 244, 255 - 20 = 235, 255 - 31 = 224.
    const cef_color_t background = CefColorSetARGB(255, 11, 20, 31);
    const cef_color_t hover = CefColorSetARGB(255, 86, 95, 106);
    const cef_color_t text = CefColorSetARGB(255, 244, 235, 224);
    EXPECT_EQ(background, backgroundColor());
    EXPECT_EQ(hover, hoverColor());
    EXPECT_EQ(text, textColor());
    EXPECT_TRUE(IsSet());

    // The application menu's own panel, buttons and menus.
    RootWindowMenu menu(nullptr);
    CefRefPtr<CefPanel> panel = menu.createMenu();
    EXPECT_EQ(background, panel->GetBackgroundColor());
    for (int i = 0; i < 2; ++i)
    {
        CefRefPtr<CefMenuButton> menuButton = button(panel, i);
        EXPECT_EQ(background, menuButton->GetBackgroundColor());
        for (cef_button_state_t state : {CEF_BUTTON_STATE_NORMAL, CEF_BUTTON_STATE_HOVERED, CEF_BUTTON_STATE_PRESSED})
            EXPECT_EQ(text, menuButton->GetTextColor(state)) << state;
        // A disabled label uses the hover shade, which sets it apart from the light text of the
        // other states.
        EXPECT_EQ(hover, menuButton->GetTextColor(CEF_BUTTON_STATE_DISABLED));
    }

    // A menu and every menu below it.
    CefRefPtr<CefMenuModel> top = CefMenuModel::CreateMenuModel(new NullMenuDelegate());
    // Three levels, because with a single submenu a version that colours just the direct children
    // would pass as well.
    CefRefPtr<CefMenuModel> middle = top->AddSubMenu(1, "Middle");
    CefRefPtr<CefMenuModel> bottom = middle->AddSubMenu(2, "Bottom");
    bottom->AddItem(3, "Leaf");
    ApplyTo(top);
    // Accelerator text normally has the hover shade. On a hovered item that is also the background
    // colour, so the text has to switch to the light colour to stay readable.
    const struct
    {
        cef_menu_color_type_t type;
        cef_color_t color;
    } expected[] = {{CEF_MENU_COLOR_TEXT, text},
                    {CEF_MENU_COLOR_TEXT_HOVERED, text},
                    {CEF_MENU_COLOR_TEXT_ACCELERATOR, hover},
                    {CEF_MENU_COLOR_TEXT_ACCELERATOR_HOVERED, text},
                    {CEF_MENU_COLOR_BACKGROUND, background},
                    {CEF_MENU_COLOR_BACKGROUND_HOVERED, hover}};
    // The fourth menu comes from RootWindowMenu, which has to colour its menus itself: the test
    // calls ApplyTo() on "top" alone.
    for (CefRefPtr<CefMenuModel> model : {top, middle, bottom, menu.menuBar()->GetMenuModel(3)})
        for (const auto& e : expected)
        {
            cef_color_t color = 0;
            // Index -1 asks CEF for the menu's default colours instead of those of one item.
            ASSERT_TRUE(model->GetColorAt(-1, e.type, color));
            EXPECT_EQ(e.color, color) << e.type;
        }
    cef_color_t leaf = 0;
    // Here a single item is asked for, by its command id 3, at the deepest level.
    ASSERT_TRUE(bottom->GetColor(3, CEF_MENU_COLOR_BACKGROUND, leaf));
    EXPECT_EQ(background, leaf);
}
