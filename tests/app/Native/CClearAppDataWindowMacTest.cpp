/*
 * Checks the modal window in which the user ticks kinds of app data to clear. ShowModal does not
 * return until its loop ends, so each test first queues the user's actions with user(), and these
 * run inside the loop against whichever window is modal. OK hands the ticked boxes to the callback
 * as bits, and the callback's answer decides whether the window closes. Cancel and the close
 * button end the loop without a callback.
 */
#include "bm-mac/Bremmel-CEF/Native/IClearAppDataWindow.h"

#include "NativeUiTest.h"

#include "shims/macos/Window.h"

#include <memory>

namespace
{

using bremmel::IClearAppDataWindow;
using macos_shim::Application;
using macos_shim::Window;

// Records each selection handed over and answers from a list (true once the list runs out).
class RecordingCallback : public IClearAppDataWindow::ICallback
{
public:
    // Uses up one answer per call. With answers {false} the first press is declined and the next
    // one accepted.
    bool onDataTypesSelected(IClearAppDataWindow::DataTypesUi types) override
    {
        selections.push_back(types);
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }

    std::vector<unsigned> selections;
    std::vector<bool> answers;
};

class CClearAppDataWindowMacTest : public bremmel_test::NativeUiTest
{
protected:
    // The window the modal loop runs for; fails the test when there is none.
    static Window& modalWindow()
    {
        // Throws because a gtest ASSERT cannot be used in a function that returns a value, and
        // there would be no window to refer to.
        Window* window = Application::shared().modalWindow();
        if (!window)
            throw std::runtime_error("no modal window");
        return *window;
    }

    // Works for boxes and push buttons alike; a click on a box toggles it, so a second click
    // clears it.
    static void click(const char* identifier)
    {
        macos_shim::Button* button = modalWindow().button(identifier);
        if (!button)
            throw std::runtime_error(std::string("no button ") + identifier);
        button->performClick();
    }

    // Declared before the window, which is given its address, so that it is destroyed after the
    // window.
    RecordingCallback m_callback;
    std::unique_ptr<IClearAppDataWindow> m_window{IClearAppDataWindow::Create(&m_callback, nullptr)};
};

TEST_F(CClearAppDataWindowMacTest, ShowsTheNibWindowCentredWithItsBoxesAndButtons)
{
    std::vector<std::string> seen;
    bool visible = false;
    bool centred = false;
    std::string nib;
    // The window is looked at while the loop runs and the findings are kept in locals for the
    // checks below. The cancel click comes last, as ShowModal would otherwise not return.
    user([&] {
        Window& window = modalWindow();
        visible = window.isVisible();
        centred = window.isCentered();
        nib = window.nibName();
        for (const auto& button : window.buttons())
            seen.push_back(button->identifier());
        click("cancelButton");
    });
    EXPECT_TRUE(m_window->ShowModal());
    EXPECT_EQ(lastModalResponse(), Application::kModalResponseStop);
    EXPECT_TRUE(visible);
    EXPECT_TRUE(centred);
    EXPECT_EQ(nib, "ClearAppDataWindow");
    EXPECT_EQ(seen, (std::vector<std::string>{"localDbCheck", "webDataCheck", "logFileCheck", "localSettingsCheck",
                                              "okButton", "cancelButton"}));
    // After closing there is no window handle to give out.
    EXPECT_EQ(m_window->GetWindowHandle(), nullptr);
}

TEST_F(CClearAppDataWindowMacTest, OkHandsOverTheTickedBoxesAsBitsAndClosesWhenTheCallbackAgrees)
{
    user([&] {
        click("localDbCheck");
        click("logFileCheck");
        click("localSettingsCheck");
        click("okButton");
    });
    EXPECT_TRUE(m_window->ShowModal());
    EXPECT_EQ(lastModalResponse(), Application::kModalResponseStop);
    // localDbCheck is 1, logFileCheck 4 and localSettingsCheck 8, so the callback gets 13 in a
    // single call.
    EXPECT_EQ(m_callback.selections, (std::vector<unsigned>{1 | 4 | 8}));
}

TEST_F(CClearAppDataWindowMacTest, OkWithNothingTickedClosesWithoutCallingBack)
{
    user([&] { click("okButton"); });
    EXPECT_TRUE(m_window->ShowModal());
    EXPECT_EQ(lastModalResponse(), Application::kModalResponseStop);
    EXPECT_TRUE(m_callback.selections.empty());
    // No window may be left modal once the loop has ended.
    EXPECT_EQ(Application::shared().modalWindow(), nullptr);
}

TEST_F(CClearAppDataWindowMacTest, DeclinedSelectionKeepsTheWindowOpenAndTheNextPressSendsOnlyWhatIsTickedThen)
{
    // Only the first press is declined; after that the list is empty and the callback agrees.
    m_callback.answers = {false};
    bool openAfterDecline = false;
    user([&] {
        click("localDbCheck");
        click("webDataCheck");
        click("okButton");
    });
    // Runs only if the loop went on after the declined press.
    user([&] {
        // Stays false if the loop ended at the first press, as these actions would then not have
        // run.
        openAfterDecline = modalWindow().isVisible();
        click("webDataCheck"); // off again
        click("logFileCheck");
        click("okButton");
    });
    EXPECT_TRUE(m_window->ShowModal());
    EXPECT_EQ(lastModalResponse(), Application::kModalResponseStop);
    EXPECT_TRUE(openAfterDecline);
    // The first press sends 1 | 2 = 3. The boxes keep their state after the refusal, so clearing
    // webDataCheck and ticking logFileCheck makes the second press send 1 | 4 = 5.
    EXPECT_EQ(m_callback.selections, (std::vector<unsigned>{1 | 2, 1 | 4}));
}

// Cancel and the window's close button end the loop alike: no callback, ShowModal true.
TEST_F(CClearAppDataWindowMacTest, CancelAndTheCloseButtonEndTheLoopWithoutCallingBack)
{
    const std::function<void()> ways[] = {
        [] { click("cancelButton"); },
        [] { modalWindow().performClose(); },
    };
    for (const auto& close : ways)
    {
        // A new dialog for each way of closing, so the second does not depend on how the first
        // ended.
        std::unique_ptr<IClearAppDataWindow> dialog(IClearAppDataWindow::Create(&m_callback, nullptr));
        Window* window = nullptr;
        user([&] {
            // Remembered from inside the loop so that its visibility can be checked afterwards,
            // while the dialog is still in scope.
            window = &modalWindow();
            // With a box ticked, the empty selections at the end show that closing discards the
            // choice, not that there was nothing to send.
            click("webDataCheck");
            close();
        });
        EXPECT_TRUE(dialog->ShowModal());
        EXPECT_EQ(lastModalResponse(), Application::kModalResponseStop);
        ASSERT_NE(window, nullptr);
        EXPECT_FALSE(window->isVisible());
    }
    EXPECT_TRUE(m_callback.selections.empty());
}

TEST_F(CClearAppDataWindowMacTest, WithoutCallbackOkWithTickedBoxesCloses)
{
    // With no callback there is nobody to decline, so OK closes the window even though a box is
    // ticked.
    std::unique_ptr<IClearAppDataWindow> dialog(IClearAppDataWindow::Create(nullptr, nullptr));
    user([&] {
        click("webDataCheck");
        click("okButton");
    });
    EXPECT_TRUE(dialog->ShowModal());
    EXPECT_EQ(lastModalResponse(), Application::kModalResponseStop);
}

// The window can be shown again after it closed; each showing starts with nothing ticked.
TEST_F(CClearAppDataWindowMacTest, ShowingAgainStartsAFreshWindow)
{
    // Cancels with localDbCheck still ticked. If that tick carried over, the second showing would
    // send 1 | 4 = 5, not 4.
    user([&] {
        click("localDbCheck");
        click("cancelButton");
    });
    ASSERT_TRUE(m_window->ShowModal());
    user([&] {
        click("logFileCheck");
        click("okButton");
    });
    EXPECT_TRUE(m_window->ShowModal());
    EXPECT_EQ(lastModalResponse(), Application::kModalResponseStop);
    EXPECT_EQ(m_callback.selections, (std::vector<unsigned>{4}));
}

} // namespace
