/*
 * Each method holds m_mutex, and list() copies under it, so a caller can walk the result while
 * other threads go on logging.
 */
#include "bm-mac/Bremmel-CEF/App/InMemoryLogChannel.h"

namespace bremmel
{

void InMemoryLogChannel::log(const Poco::Message& msg)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_messages.push_back(msg);
}

std::list<Poco::Message> InMemoryLogChannel::list() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_messages;
}

void InMemoryLogChannel::clear()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_messages.clear();
}

} // namespace bremmel
