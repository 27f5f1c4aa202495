#pragma once

#include <string>
#include <vector>

namespace macos_shim
{

// The system's user-notification alerts: a notice with one button, or an alert with up to three,
// shown by a system process while the caller waits. Texts are UTF-8; a null text or URL means
// none (a null default button title means the system's own). A test scripts how the user answers
// the next alerts; with nothing scripted a notice is dismissed with its default button and an
// alert is answered with its alternate button (the default one when there is no alternate), and
// the shim log says so. Every notice and alert shown is recorded.
namespace user_notification
{

// Alert levels, in the low bits of the flags.
const unsigned long kStopAlertLevel = 0;
const unsigned long kNoteAlertLevel = 1;
const unsigned long kCautionAlertLevel = 2;
const unsigned long kPlainAlertLevel = 3;
const unsigned long kAlertLevelMask = 3;

// Response flags: which button ended the alert, in the low bits.
const unsigned long kDefaultResponse = 0;
const unsigned long kAlternateResponse = 1;
const unsigned long kOtherResponse = 2;
const unsigned long kCancelResponse = 3;

// Answers 0 when the notice was shown and dismissed, -1 when showing it failed.
int displayNotice(double timeout, unsigned long flags, const char* iconUrl, const char* soundUrl,
                  const char* localizationUrl, const char* header, const char* message, const char* defaultButtonTitle);
// Answers 0 and the response in `responseFlags` when the alert was shown and answered, -1 when
// showing it failed (`responseFlags` is then left alone).
int displayAlert(double timeout, unsigned long flags, const char* iconUrl, const char* soundUrl,
                 const char* localizationUrl, const char* header, const char* message, const char* defaultButtonTitle,
                 const char* alternateButtonTitle, const char* otherButtonTitle, unsigned long* responseFlags);

// One notice or alert as it was shown.
struct Shown
{
    bool isAlert = false;
    double timeout = 0;
    unsigned long flags = 0;
    bool hasIcon = false;
    bool hasSound = false;
    bool hasLocalization = false;
    bool hasHeader = false;
    std::string header;
    std::string message;
    bool hasDefaultButton = false;
    std::string defaultButton;
    bool hasAlternateButton = false;
    std::string alternateButton;
    bool hasOtherButton = false;
    std::string otherButton;
    // How the user answered, and whether a test scripted it.
    unsigned long response = kDefaultResponse;
    bool scripted = false;
};

// The test side. The next notice or alert is answered with `response`.
void scriptResponse(unsigned long response);
// The next notice or alert fails to show.
void scriptFailure();
// Every notice and alert shown since clearScript, in order.
std::vector<Shown> shown();
// Drops what was scripted and the record.
void clearScript();

} // namespace user_notification

} // namespace macos_shim
