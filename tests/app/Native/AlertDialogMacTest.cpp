/*
 * Checks what the alert and confirm dialogs pass to the system's notification call and how a
 * confirmation reads the answer. The un shim is told in advance how to respond and afterwards
 * lists what was shown, so each test scripts, calls show and then inspects the records. Script and
 * records are shared state outside the dialogs.
 */
#include "bm-mac/Bremmel-CEF/Native/CAlertDialogMac.h"
#include "bm-mac/Bremmel-CEF/Native/CConfirmDialogMac.h"

#include "NativeUiTest.h"

#include <memory>

namespace
{

namespace un = macos_shim::user_notification;

class AlertDialogMacTest : public bremmel_test::NativeUiTest
{
};

// An alert never shows the stop level; a confirmation shows what the style gives.
TEST_F(AlertDialogMacTest, StylesPickTheSystemLevel)
{
    // One style with the level expected from each dialog. The two differ where the confirmation
    // gives stop: style 2 is plain for an alert and stop for a confirmation, and the out-of-range
    // -1 and 7 behave the same way.
    struct Case
    {
        bremmel::DialogStyle style;
        unsigned long alertLevel;
        unsigned long confirmLevel;
    };
    const Case cases[] = {
        {0, un::kPlainAlertLevel, un::kStopAlertLevel},  {1, un::kCautionAlertLevel, un::kCautionAlertLevel},
        {2, un::kPlainAlertLevel, un::kStopAlertLevel},  {3, un::kPlainAlertLevel, un::kPlainAlertLevel},
        {-1, un::kPlainAlertLevel, un::kStopAlertLevel}, {7, un::kPlainAlertLevel, un::kStopAlertLevel},
    };
    std::unique_ptr<bremmel::IAlertDialog> alert(bremmel::IAlertDialog::create());
    std::unique_ptr<bremmel::IConfirmDialog> confirm(bremmel::IConfirmDialog::create(nullptr));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.style);
        // Each pass must see only its own two dialogs, the alert at index 0 and the confirmation
        // at index 1.
        un::clearScript();
        alert->show("m", c.style, nullptr);
        confirm->show("m", c.style);
        const std::vector<un::Shown> shown = un::shown();
        ASSERT_EQ(shown.size(), 2U);
        EXPECT_EQ(shown[0].flags, c.alertLevel);
        EXPECT_EQ(shown[1].flags, c.confirmLevel);
    }
}

TEST_F(AlertDialogMacTest, AlertIsANoticeWithTheMessageAsItStandsAndTheSystemsButton)
{
    // Accents, a dash and Chinese characters show that the UTF-8 bytes pass through unchanged. The
    // literal is split where a following "c" would be taken as another hex digit.
    const std::string message = "Le t\xC3\xA9l\xC3\xA9"
                                "chargement a \xC3\xA9"
                                "chou\xC3\xA9 \xE2\x80\x94 \xE6\x96\x87\xE4\xBB\xB6";
    std::unique_ptr<bremmel::IAlertDialog> alert(bremmel::IAlertDialog::create());
    alert->show(message, 1, nullptr);
    const std::vector<un::Shown> shown = un::shown();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_FALSE(shown[0].isAlert);
    EXPECT_EQ(shown[0].message, message);
    EXPECT_EQ(shown[0].timeout, 0);
    EXPECT_FALSE(shown[0].hasIcon);
    EXPECT_FALSE(shown[0].hasSound);
    EXPECT_EQ(shown[0].header, "");
    // The dialog names no button, which leaves the system's own.
    EXPECT_FALSE(shown[0].hasDefaultButton);
}

TEST_F(AlertDialogMacTest, ConfirmationIsYesOnlyWhenTheUserPressedYes)
{
    const std::string message = "Delete the web data? \xE2\x9C\x93";
    // The script runs just before show and sets up the answer to that one question.
    struct Case
    {
        const char* name;
        std::function<void()> script;
        bool expected;
    };
    // Only the default response, which belongs to the "Yes" button, gives true. The unscripted
    // case must stay last, because shown.back() is checked for it below.
    const Case cases[] = {
        {"Yes", [] { un::scriptResponse(un::kDefaultResponse); }, true},
        {"No", [] { un::scriptResponse(un::kAlternateResponse); }, false},
        {"other", [] { un::scriptResponse(un::kOtherResponse); }, false},
        {"cancelled", [] { un::scriptResponse(un::kCancelResponse); }, false},
        {"could not show", [] { un::scriptFailure(); }, false},
        {"nothing scripted", [] {}, false},
    };
    std::unique_ptr<bremmel::IConfirmDialog> confirm(bremmel::IConfirmDialog::create(nullptr));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.script();
        EXPECT_EQ(confirm->show(message, 0), c.expected);
    }
    const std::vector<un::Shown> shown = un::shown();
    ASSERT_EQ(shown.size(), 5U); // the failed one never showed
    for (const un::Shown& s : shown)
    {
        EXPECT_TRUE(s.isAlert);
        EXPECT_EQ(s.message, message);
        EXPECT_EQ(s.defaultButton, "Yes");
        EXPECT_EQ(s.alternateButton, "No");
        EXPECT_FALSE(s.hasOtherButton);
        EXPECT_FALSE(s.hasIcon);
        EXPECT_FALSE(s.hasSound);
        EXPECT_EQ(s.timeout, 0);
    }
    EXPECT_FALSE(shown.back().scripted);
    // A question that cannot be shown counts as No, and the log is the only place where it differs
    // from a user's No.
    EXPECT_NE(appLog().find("[Error] CConfirmDialogMac::show: the question could not be shown, taken as No"),
              std::string::npos)
        << appLog();
    // One shim line is expected for the whole run, naming the alternate response, in keeping with
    // the No of the unscripted case.
    ASSERT_EQ(shimLog().size(), 1U);
    EXPECT_NE(shimLog()[0].find("alternate"), std::string::npos);
}

} // namespace
