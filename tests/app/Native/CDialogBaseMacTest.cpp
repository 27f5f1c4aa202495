#include "bm-mac/Bremmel-CEF/Native/CDialogBaseMac.h"

#include "NativeUiTest.h"

#include "shims/macos/Window.h"

#include <memory>
#include <thread>

namespace
{

using macos_shim::Application;
using macos_shim::Window;

// The smallest concrete dialog: a plain window, or none when `fail` is set.
class TestDialog : public bremmel::CDialogBaseMac
{
public:
    explicit TestDialog(std::string title, bool fail = false)
        : bremmel::CDialogBaseMac(nullptr), m_title(std::move(title)), m_fail(fail)
    {}

    void* GetWindowHandle() override { return window.get(); }

    std::shared_ptr<Window> window;
    int initCalls = 0;

protected:
    std::shared_ptr<Window> initModal() override
    {
        ++initCalls;
        if (m_fail)
            return nullptr;
        window = std::make_shared<Window>(m_title);
        window->makeKeyAndOrderFront();
        return window;
    }

private:
    std::string m_title;
    bool m_fail;
};

class CDialogBaseMacTest : public bremmel_test::NativeUiTest
{
};

TEST_F(CDialogBaseMacTest, NoWindowMeansNoModalLoop)
{
    TestDialog dialog("broken", true);
    bool ranInLoop = false;
    user([&] { ranInLoop = true; });
    EXPECT_FALSE(dialog.ShowModal());
    EXPECT_EQ(dialog.initCalls, 1);
    EXPECT_FALSE(ranInLoop);
    EXPECT_NE(appLog().find("[Error] CDialogBaseMac::ShowModal: the dialog has no window to show"), std::string::npos)
        << appLog();
}

TEST_F(CDialogBaseMacTest, CloseDialogFromAnotherThreadClosesTheWindowAndEndsTheLoop)
{
    TestDialog dialog("progress");
    std::thread worker;
    user([&] { worker = std::thread([&] { dialog.CloseDialog(); }); });
    EXPECT_TRUE(dialog.ShowModal());
    worker.join();
    EXPECT_EQ(lastModalResponse(), Application::kModalResponseStop);
    ASSERT_TRUE(dialog.window);
    EXPECT_FALSE(dialog.window->isVisible());
}

// A worker that fails at once may close the dialog before the dialog has shown: the close waits
// on the main queue and ends the loop as soon as it runs.
TEST_F(CDialogBaseMacTest, CloseDialogBeforeShowModalEndsTheLoopOnceItRuns)
{
    TestDialog dialog("progress");
    std::thread([&] { dialog.CloseDialog(); }).join();
    EXPECT_TRUE(dialog.ShowModal());
    EXPECT_EQ(lastModalResponse(), Application::kModalResponseStop);
    EXPECT_FALSE(dialog.window->isVisible());
}

// A close posted for a dialog that was destroyed, or whose loop already ended, runs later inside
// another dialog's loop: it touches nothing and leaves that loop running.
TEST_F(CDialogBaseMacTest, LateCloseOfAnotherDialogLeavesTheRunningLoopAlone)
{
    for (const bool destroyFirst : {false, true})
    {
        SCOPED_TRACE(destroyFirst ? "destroyed" : "ended");
        auto earlier = std::make_unique<TestDialog>("earlier");
        user([&] { earlier->onAfterCloseDialog(); });
        ASSERT_TRUE(earlier->ShowModal());
        earlier->CloseDialog();
        if (destroyFirst)
            earlier.reset();

        TestDialog current("current");
        bool stillModal = false;
        user([&] {
            stillModal = Application::shared().modalWindow() == current.window.get() && current.window->isVisible();
            current.CloseDialog();
        });
        EXPECT_TRUE(current.ShowModal());
        EXPECT_EQ(lastModalResponse(), Application::kModalResponseStop);
        EXPECT_TRUE(stillModal);
        EXPECT_EQ(appLog().find("the dialog is gone") != std::string::npos, destroyFirst) << appLog();
    }
}

// A dialog's close that arrives while another dialog runs modally over it ends its own loop once
// the inner one has returned, not the inner one.
TEST_F(CDialogBaseMacTest, CloseOfTheOuterDialogWaitsForTheInnerOne)
{
    TestDialog outer("outer");
    TestDialog inner("inner");
    std::vector<std::string> events;
    user([&] {
        outer.CloseDialog();
        user([&] {
            events.push_back(std::string("inner still modal: ") +
                             (Application::shared().modalWindow() == inner.window.get() ? "yes" : "no"));
            inner.CloseDialog();
        });
        inner.ShowModal();
        events.push_back("inner returned");
    });
    EXPECT_TRUE(outer.ShowModal());
    EXPECT_EQ(lastModalResponse(), Application::kModalResponseStop);
    EXPECT_EQ(events, (std::vector<std::string>{"inner still modal: yes", "inner returned"}));
    EXPECT_FALSE(outer.window->isVisible());
}

} // namespace
