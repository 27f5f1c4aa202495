/*
 * Delivers a post synchronously, in two passes: it collects the matching tokens under the lock,
 * then looks each one up again just before calling it. Tokens grow and the map is sorted by them,
 * which gives the order of addition.
 */
#include "shims/macos/NotificationCenter.h"

#include <vector>

namespace macos_shim
{

const char* const kViewFrameDidChangeNotification = "NSViewFrameDidChangeNotification";
const char* const kWindowDidMoveNotification = "NSWindowDidMoveNotification";

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* const center = new NotificationCenter;
    return *center;
}

unsigned long NotificationCenter::addObserver(const std::string& name, const void* sender, Observer observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const unsigned long token = m_next++;
    m_entries.emplace(token, Entry{name, sender, std::move(observer)});
    return token;
}

void NotificationCenter::removeObserver(unsigned long token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.erase(token);
}

void NotificationCenter::post(const std::string& name, const void* sender)
{
    std::vector<unsigned long> tokens;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_entries)
        {
            if (entry.second.name == name && (!entry.second.sender || entry.second.sender == sender))
                tokens.push_back(entry.first);
        }
    }
    // Works from the tokens collected above, so an observer added during this post waits for the
    // next one.
    for (const unsigned long token : tokens)
    {
        Observer observer;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto found = m_entries.find(token);
            // An earlier observer, or another thread, removed this one in the meantime.
            if (found == m_entries.end())
                continue;
            // Copied so that the callable stays alive when the observer removes itself, and so
            // that it runs unlocked.
            observer = found->second.observer;
        }
        observer(sender);
    }
}

} // namespace macos_shim
