/*
 * Moves and resizes shim windows and views and checks which events reach a recording handler, in
 * what order and with what numbers. A catcher is created for a view; it reports moves of the
 * view's window and size changes of the view itself to the handler set at that moment. The window
 * wrapper is checked the same way, because a move it makes also reaches the catcher.
 */
#include "bm-mac/Bremmel-CEF/Native/IWindow.h"
#include "bm-mac/Bremmel-CEF/Native/IWindowEventCatcher.h"
#include "shims/macos/ContentView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace bremmel;
using macos_shim::ContentView;
using macos_shim::ContentWindow;
using macos_shim::FrameRect;

namespace
{

// Keeps moves and resizes as text in a single list, so their order can be compared along with
// their values.
class RecordingHandler : public IWindowEventCatcher::IEventHanlder
{
public:
    void onResize(int width, int height, bool maximized) override
    {
        events.push_back("resize " + std::to_string(width) + " " + std::to_string(height) + " " +
                         (maximized ? "max" : "normal"));
    }
    // This interface passes y first. Both values are int, so swapped arguments would compile
    // unnoticed; the labels make a swap visible.
    void onMove(int y, int x) override { events.push_back("move y=" + std::to_string(y) + " x=" + std::to_string(x)); }
    std::vector<std::string> events;
};

struct BrowserWindow
{
    // Must stay ahead of the view, which takes its address: members are built in this order and
    // destroyed in reverse, so the window outlives the view.
    ContentWindow window{FrameRect{100, 200, 1024, 768}};
    ContentView view{FrameRect{0, 0, 1024, 768}, &window};
};

} // namespace

TEST(CWindowEventCatcherMacTest, ReportsMovesWithYBeforeXAndResizesTruncated)
{
    BrowserWindow browser;
    std::unique_ptr<IWindowEventCatcher> catcher(IWindowEventCatcher::create(&browser.view));
    RecordingHandler handler;
    catcher->setEventHandler(&handler);

    // Fractions are cut towards zero, not rounded down: 10.9 becomes 10 and -20.7 becomes -20.
    browser.window.setFrame(FrameRect{10.9, -20.7, 1024, 768}, false);
    browser.view.setFrame(FrameRect{0, 0, 800.6, 600.2});
    // 1e12 does not fit into an int, so x is held at the largest value, 2147483647.
    browser.window.setFrame(FrameRect{1e12, 5, 1024, 768}, false);

    EXPECT_EQ(handler.events,
              (std::vector<std::string>{"move y=-20 x=10", "resize 800 600 normal", "move y=5 x=2147483647"}));
}

TEST(CWindowEventCatcherMacTest, EventsWithoutAHandlerOrAfterTheCatcherAreDropped)
{
    BrowserWindow browser;
    BrowserWindow other;
    RecordingHandler handler;
    {
        std::unique_ptr<IWindowEventCatcher> catcher(IWindowEventCatcher::create(&browser.view));
        // No handler is set yet and the event is not kept for later, so 10 by 10 is missing from
        // the expected list.
        browser.view.setFrame(FrameRect{0, 0, 10, 10});
        catcher->setEventHandler(&handler);
        other.window.setFrame(FrameRect{1, 2, 3, 4}, false);
        other.view.setFrame(FrameRect{0, 0, 5, 5});
        browser.view.setFrame(FrameRect{0, 0, 20, 20});
        catcher->setEventHandler(nullptr);
        browser.view.setFrame(FrameRect{0, 0, 30, 30});
        catcher->setEventHandler(&handler);
    }
    browser.window.setFrame(FrameRect{7, 8, 9, 9}, false);
    browser.view.setFrame(FrameRect{0, 0, 40, 40});
    EXPECT_EQ(handler.events, (std::vector<std::string>{"resize 20 20 normal"}));
}

TEST(CWindowMacTest, MovesTheWindowKeepingItsSizeAndDisablesTabbing)
{
    BrowserWindow browser;
    std::unique_ptr<IWindowEventCatcher> catcher(IWindowEventCatcher::create(&browser.view));
    RecordingHandler handler;
    catcher->setEventHandler(&handler);

    std::unique_ptr<IWindow> window(IWindow::create(&browser.view));
    window->setPosition(30, 40);
    EXPECT_EQ(browser.window.frame().x, 30);
    EXPECT_EQ(browser.window.frame().y, 40);
    EXPECT_EQ(browser.window.frame().width, 1024);
    EXPECT_EQ(browser.window.frame().height, 768);
    EXPECT_TRUE(browser.window.displayedOnLastFrame());
    EXPECT_EQ(handler.events, (std::vector<std::string>{"move y=40 x=30"}));

    window->disableOsTabbing();
    EXPECT_EQ(browser.window.tabbingMode(), ContentWindow::TabbingDisallowed);

    // Created with false, this window keeps its automatic tabbing mode, and the call must simply
    // pass.
    ContentWindow old(FrameRect{0, 0, 1, 1}, false);
    ContentView oldView(FrameRect{0, 0, 1, 1}, &old);
    std::unique_ptr<IWindow> oldWindow(IWindow::create(&oldView));
    oldWindow->disableOsTabbing();
    EXPECT_EQ(old.tabbingMode(), ContentWindow::TabbingAutomatic);

    // A view without a window: nothing to move.
    ContentView loose(FrameRect{0, 0, 1, 1}, nullptr);
    std::unique_ptr<IWindow> none(IWindow::create(&loose));
    none->setPosition(1, 2);
    none->disableOsTabbing();
    std::unique_ptr<IWindowEventCatcher> looseCatcher(IWindowEventCatcher::create(&loose));
    looseCatcher->setEventHandler(&handler);
    loose.setFrame(FrameRect{0, 0, 3, 4});
    // Only the last entry is compared, because the handler still holds the move recorded earlier.
    EXPECT_EQ(handler.events.back(), "resize 3 4 normal");
}
