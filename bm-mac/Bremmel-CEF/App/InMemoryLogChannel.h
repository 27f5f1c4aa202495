#pragma once

#include <Poco/Channel.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>

#include <list>

namespace bremmel
{

// A log channel that keeps a copy of every message, in arrival order, until it is cleared. The
// start-up logger writes into it before the application's log file exists.
// m_mutex guards m_messages; it is a leaf lock.
class InMemoryLogChannel : public Poco::Channel
{
public:
    InMemoryLogChannel() = default;

    void log(const Poco::Message& msg) override;

    // A copy of the messages held, oldest first.
    std::list<Poco::Message> list() const;
    void clear();

protected:
    ~InMemoryLogChannel() override = default;

private:
    mutable Poco::FastMutex m_mutex;
    std::list<Poco::Message> m_messages;
};

} // namespace bremmel
