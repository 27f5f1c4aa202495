/*
 * Keeps a first-in, first-out queue of typed entries with optional data; callers peek at the front
 * and then pop it.
 */
#include "bm-mac/Bremmel-CEF/App/AppExitFlags.h"

namespace bremmel
{

void AppExitFlags::addFlag(FlagTypes type, const Poco::Any& data)
{
    m_flags.push_back(Entry{type, data});
}

AppExitFlags::FlagTypes AppExitFlags::getNextFlag() const
{
    // NoFlag doubles as the end mark for loops over the queue, so it is not a type to queue.
    return m_flags.empty() ? NoFlag : m_flags.front().type;
}

bool AppExitFlags::nextFlagHasData() const
{
    return !m_flags.empty() && !m_flags.front().data.empty();
}

void AppExitFlags::popNextFlag(FlagTypes& type, Poco::Any& data)
{
    if (m_flags.empty())
        throw EmptyQueueException();
    type = m_flags.front().type;
    data = m_flags.front().data;
    m_flags.pop_front();
}

void AppExitFlags::popNextFlag(FlagTypes& type)
{
    Poco::Any dropped;
    popNextFlag(type, dropped);
}

} // namespace bremmel
