#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace macos_shim
{

// The UserNotifications framework's notification centre (macOS 10.14 and later). Authorisation
// requests are answered on a thread of the system's own, as the real centre does: with the answer a
// test scripted, or, when none was, once a test answers the waiting request. Every request added is
// recorded with its identifier, content and trigger. Thread-safe.
namespace user_notifications
{

// Authorisation options and presentation options share their bits.
const unsigned long kOptionBadge = 1;
const unsigned long kOptionSound = 2;
const unsigned long kOptionAlert = 4;

// Calendar units of a date's components.
const unsigned long kCalendarUnitYear = 4;
const unsigned long kCalendarUnitMonth = 8;
const unsigned long kCalendarUnitDay = 16;

struct DateComponents
{
    // Which of the fields below are set.
    unsigned long units = 0;
    int year = 0;
    int month = 0;
    int day = 0;
};

// The year, month and day (Gregorian) of the current date, with the units that are asked for.
DateComponents currentDateComponents(unsigned long units);

struct NotificationContent
{
    std::string title;
    std::string body;
};

struct CalendarTrigger
{
    DateComponents components;
    bool repeats = false;
};

struct NotificationRequest
{
    std::string identifier;
    NotificationContent content;
    CalendarTrigger trigger;
};

// What the centre asks its delegate: the options a notification is presented with while the
// application is in front.
class NotificationCenterDelegate
{
public:
    virtual ~NotificationCenterDelegate() = default;
    virtual void willPresentNotification(const NotificationRequest& request,
                                         const std::function<void(unsigned long options)>& completionHandler) = 0;
};

// The answer to an authorisation request; `error` is empty without one.
using AuthorizationCompletion = std::function<void(bool granted, const std::string& error)>;
// The outcome of adding a request; `error` is empty when it was added.
using AddCompletion = std::function<void(const std::string& error)>;

// The application's centre.
void requestAuthorization(unsigned long options, AuthorizationCompletion completion);
void addNotificationRequest(const NotificationRequest& request, AddCompletion completion);
// Not owned; may be null.
void setDelegate(NotificationCenterDelegate* delegate);
NotificationCenterDelegate* delegate();

// The test side.
// The next authorisation request is answered with `granted` (and `error`, when not empty).
void scriptAuthorization(bool granted, const std::string& error = std::string());
// The next request added fails with this error description.
void scriptAddFailure(const std::string& error);
// Answers the authorisation requests that are still waiting (on the system's thread); answers how
// many there were.
int answerWaitingAuthorizations(bool granted);
// The options of every authorisation request so far, in order.
std::vector<unsigned long> authorizationRequests();
// How many authorisation requests wait for an answer.
int waitingAuthorizations();
// Every request added so far, in order.
std::vector<NotificationRequest> addedRequests();
// Asks the delegate (when set) how this request is presented; answers the options it chose, or
// `none` when there is no delegate or it did not answer.
unsigned long presentationOptions(const NotificationRequest& request, unsigned long none = 0);
// Waits until every answer the system's threads are giving has been given (they are joined), drops
// the script, the records and waiting requests (unanswered), and the delegate.
void reset();

} // namespace user_notifications

} // namespace macos_shim
