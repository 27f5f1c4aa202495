/*
 * Imitates the notification centre with process-wide state under one mutex. An authorization
 * request takes the oldest scripted answer or parks its completion until
 * answerWaitingAuthorizations is called; either way the completion runs on a new thread, which
 * reset later joins. Adding a request instead calls its completion on the caller's thread before
 * returning. The delegate is a borrowed pointer that presentationOptions asks directly.
 */
#include "shims/macos/UserNotificationCenter.h"

#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace macos_shim
{
namespace user_notifications
{

namespace
{

struct Authorization
{
    bool granted;
    std::string error;
};

// m_mutex guards everything below; it is never held while a completion runs, and the system's
// threads are joined without it.
struct Center
{
    std::mutex mutex;
    std::deque<Authorization> scripted;
    std::deque<std::string> addFailures;
    std::vector<AuthorizationCompletion> waiting;
    std::vector<unsigned long> authorizations;
    std::vector<NotificationRequest> added;
    NotificationCenterDelegate* delegate = nullptr;
    std::vector<std::thread> threads;
};

Center& center()
{
    static Center* const instance = new Center;
    return *instance;
}

// Runs the completion on a thread of the system's own, as the real centre does.
void answerOnSystemThread(AuthorizationCompletion completion, bool granted, std::string error)
{
    Center& c = center();
    std::thread thread([completion, granted, error] {
        if (completion)
            completion(granted, error);
    });
    std::lock_guard<std::mutex> lock(c.mutex);
    // Destroying a joinable std::thread terminates the process, so the handle is kept here for
    // reset to join.
    c.threads.push_back(std::move(thread));
}

} // namespace

DateComponents currentDateComponents(unsigned long units)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    DateComponents components;
    // Masks off units that have no field here, so `units` names just the fields filled in: asking
    // for 4 | 8 | 1 gives 12 and leaves day at 0.
    components.units = units & (kCalendarUnitYear | kCalendarUnitMonth | kCalendarUnitDay);
    // tm counts years from 1900 and months from 0, so a tm_year of 124 and a tm_mon of 0 become
    // 2024 and 1.
    if (units & kCalendarUnitYear)
        components.year = local.tm_year + 1900;
    if (units & kCalendarUnitMonth)
        components.month = local.tm_mon + 1;
    if (units & kCalendarUnitDay)
        components.day = local.tm_mday;
    return components;
}

void requestAuthorization(unsigned long options, AuthorizationCompletion completion)
{
    Center& c = center();
    Authorization answer{false, std::string()};
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        // Recorded before an answer is chosen, so requests left waiting are listed too.
        c.authorizations.push_back(options);
        if (c.scripted.empty())
        {
            // The user has not answered yet: the request waits for a test to answer it.
            c.waiting.push_back(std::move(completion));
            return;
        }
        answer = c.scripted.front();
        c.scripted.pop_front();
    }
    // Called after the lock is released, because answerOnSystemThread takes the same mutex.
    answerOnSystemThread(std::move(completion), answer.granted, answer.error);
}

void addNotificationRequest(const NotificationRequest& request, AddCompletion completion)
{
    Center& c = center();
    std::string error;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        // A scripted failure is used up by one request, which is then not listed in `added`.
        if (!c.addFailures.empty())
        {
            error = c.addFailures.front();
            c.addFailures.pop_front();
        }
        else
        {
            c.added.push_back(request);
        }
    }
    // Runs outside the lock, so the completion may call back into the centre.
    if (completion)
        completion(error);
}

void setDelegate(NotificationCenterDelegate* delegate)
{
    Center& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.delegate = delegate;
}

NotificationCenterDelegate* delegate()
{
    Center& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.delegate;
}

void scriptAuthorization(bool granted, const std::string& error)
{
    Center& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.scripted.push_back(Authorization{granted, error});
}

void scriptAddFailure(const std::string& error)
{
    Center& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    // An empty error tells the completion that the add succeeded, so an empty description is
    // replaced with a general one.
    c.addFailures.push_back(error.empty() ? std::string("The notification could not be added") : error);
}

int answerWaitingAuthorizations(bool granted)
{
    Center& c = center();
    std::vector<AuthorizationCompletion> waiting;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        // Takes the whole list in one step; a request that starts waiting after this is left for
        // the next call.
        waiting.swap(c.waiting);
    }
    for (AuthorizationCompletion& completion : waiting)
        answerOnSystemThread(std::move(completion), granted, std::string());
    // Moving the completions out does not shorten the vector, so its size is still the number
    // answered.
    return static_cast<int>(waiting.size());
}

std::vector<unsigned long> authorizationRequests()
{
    Center& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.authorizations;
}

int waitingAuthorizations()
{
    Center& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    return static_cast<int>(c.waiting.size());
}

std::vector<NotificationRequest> addedRequests()
{
    Center& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.added;
}

unsigned long presentationOptions(const NotificationRequest& request, unsigned long none)
{
    NotificationCenterDelegate* const current = delegate();
    if (!current)
        return none;
    unsigned long chosen = none;
    // The handler writes to a local variable, so the delegate has to call it before returning. If
    // it is called twice the last options win.
    current->willPresentNotification(request, [&chosen](unsigned long options) { chosen = options; });
    return chosen;
}

void reset()
{
    Center& c = center();
    // A completion may request authorization again and start another thread while this one joins,
    // so it repeats until a pass finds no threads. It must not be called from a completion on one
    // of these threads, since a thread cannot join itself.
    for (;;)
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            threads.swap(c.threads);
        }
        if (threads.empty())
            break;
        for (std::thread& thread : threads)
            thread.join();
    }
    std::lock_guard<std::mutex> lock(c.mutex);
    c.scripted.clear();
    c.addFailures.clear();
    c.waiting.clear();
    c.authorizations.clear();
    c.added.clear();
    c.delegate = nullptr;
}

} // namespace user_notifications
} // namespace macos_shim
