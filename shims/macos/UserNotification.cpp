/*
 * Stands in for alerts that block on a user: displayNotice and displayAlert copy their arguments
 * into a Shown record and pass it to show, which settles the answer at once. Notices and alerts
 * draw on the same first-in, first-out queue of answers, so a test has to script them in the order
 * the code will show them. The queue and the record of what was shown share one mutex.
 */
#include "shims/macos/UserNotification.h"

#include "shims/macos/ShimLog.h"

#include <deque>
#include <mutex>

namespace macos_shim
{
namespace user_notification
{

namespace
{

// One scripted outcome; `response` is not used when `fail` is set.
struct Answer
{
    bool fail;
    unsigned long response;
};

struct Script
{
    std::mutex mutex;
    std::deque<Answer> answers;
    std::vector<Shown> shown;
};

Script& script()
{
    static Script* const instance = new Script;
    return *instance;
}

// Keeps null apart from empty text: null leaves `has` false and `into` untouched, while "" gives
// `has` true with an empty string.
void take(const char* text, bool& has, std::string& into)
{
    has = text != nullptr;
    if (text)
        into = text;
}

// Records the notice or alert and answers whether it shows; fills in the user's response.
bool show(Shown& record, const char* kind, unsigned long unscripted, const char* unscriptedName)
{
    bool scripted = false;
    Answer answer{false, unscripted};
    {
        Script& s = script();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.answers.empty())
        {
            answer = s.answers.front();
            s.answers.pop_front();
            scripted = true;
        }
        // A scripted failure uses up its queue entry but leaves nothing in the record.
        if (!answer.fail)
        {
            // Filled in before the copy is stored, so shown() reports the response; displayAlert
            // reads it from the same object afterwards.
            record.response = answer.response;
            record.scripted = scripted;
            s.shown.push_back(record);
        }
    }
    // Logged after the lock is released, so a log sink may call shown() or the script functions
    // without deadlock.
    if (!scripted)
        shimLog(std::string(kind) + ": no answer scripted, the user pressed the " + unscriptedName + " button");
    return !answer.fail;
}

} // namespace

int displayNotice(double timeout, unsigned long flags, const char* iconUrl, const char* soundUrl,
                  const char* localizationUrl, const char* header, const char* message, const char* defaultButtonTitle)
{
    Shown record;
    record.isAlert = false;
    record.timeout = timeout;
    record.flags = flags;
    record.hasIcon = iconUrl != nullptr;
    record.hasSound = soundUrl != nullptr;
    record.hasLocalization = localizationUrl != nullptr;
    take(header, record.hasHeader, record.header);
    // The message has no presence flag, so a null one and an empty one are recorded alike.
    if (message)
        record.message = message;
    take(defaultButtonTitle, record.hasDefaultButton, record.defaultButton);
    return show(record, "CFUserNotificationDisplayNotice", kDefaultResponse, "default") ? 0 : -1;
}

int displayAlert(double timeout, unsigned long flags, const char* iconUrl, const char* soundUrl,
                 const char* localizationUrl, const char* header, const char* message, const char* defaultButtonTitle,
                 const char* alternateButtonTitle, const char* otherButtonTitle, unsigned long* responseFlags)
{
    Shown record;
    record.isAlert = true;
    record.timeout = timeout;
    record.flags = flags;
    record.hasIcon = iconUrl != nullptr;
    record.hasSound = soundUrl != nullptr;
    record.hasLocalization = localizationUrl != nullptr;
    take(header, record.hasHeader, record.header);
    if (message)
        record.message = message;
    take(defaultButtonTitle, record.hasDefaultButton, record.defaultButton);
    take(alternateButtonTitle, record.hasAlternateButton, record.alternateButton);
    take(otherButtonTitle, record.hasOtherButton, record.otherButton);
    const bool alternate = alternateButtonTitle != nullptr;
    // The fallback looks at the alternate title alone: an unscripted alert with just default and
    // other buttons answers 0, and one with an alternate answers 1.
    if (!show(record, "CFUserNotificationDisplayAlert", alternate ? kAlternateResponse : kDefaultResponse,
              alternate ? "alternate" : "default"))
        return -1;
    if (responseFlags)
        *responseFlags = record.response;
    return 0;
}

void scriptResponse(unsigned long response)
{
    Script& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.answers.push_back(Answer{false, response});
}

void scriptFailure()
{
    Script& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.answers.push_back(Answer{true, kDefaultResponse});
}

std::vector<Shown> shown()
{
    Script& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.shown;
}

void clearScript()
{
    Script& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.answers.clear();
    s.shown.clear();
}

} // namespace user_notification
} // namespace macos_shim
