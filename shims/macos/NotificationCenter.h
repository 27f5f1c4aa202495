#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace macos_shim
{

// Names of the notifications the window classes post.
extern const char* const kViewFrameDidChangeNotification; // "NSViewFrameDidChangeNotification"
extern const char* const kWindowDidMoveNotification;      // "NSWindowDidMoveNotification"

// The default notification centre: observers of a notification name, each for one sending object
// (or for every sender when it is null). Observers run on the posting thread, which for the window
// classes is the main thread, in the order they were added. An observer may remove itself, or
// another, while it runs; a removed observer is not called again.
class NotificationCenter
{
public:
    using Observer = std::function<void(const void* sender)>;

    static NotificationCenter& defaultCenter();

    // Answers a token for removeObserver.
    unsigned long addObserver(const std::string& name, const void* sender, Observer observer);
    void removeObserver(unsigned long token);
    void post(const std::string& name, const void* sender);

private:
    struct Entry
    {
        std::string name;
        const void* sender;
        Observer observer;
    };
    // m_mutex guards m_entries and m_next; it is never held while an observer runs.
    std::mutex m_mutex;
    std::map<unsigned long, Entry> m_entries;
    unsigned long m_next = 1;
};

} // namespace macos_shim
