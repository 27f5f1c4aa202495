#pragma once

#include <Poco/Any.h>

#include <deque>
#include <stdexcept>

namespace bremmel
{

// Actions queued while the application runs and carried out after the browser and the transfer
// library have shut down, first in, first out (AppExitFlagsHandler). Main thread only; no lock.
class AppExitFlags
{
public:
    enum FlagTypes : int
    {
        NoFlag = 0,
        // Data: a LocalDataTypes.
        ClearData = 1,
        // Data: a std::vector<std::string> of arguments for the new process, or none.
        Restart = 2
    };

    class EmptyQueueException : public std::runtime_error
    {
    public:
        EmptyQueueException() : std::runtime_error("There are no flags in queue!") {}
    };

    void addFlag(FlagTypes type, const Poco::Any& data = Poco::Any());
    // The front entry's type; NoFlag when the queue is empty.
    FlagTypes getNextFlag() const;
    // Whether the front entry carries data; false when the queue is empty.
    bool nextFlagHasData() const;
    // Takes the front entry out; throws EmptyQueueException when there is none.
    void popNextFlag(FlagTypes& type, Poco::Any& data);
    void popNextFlag(FlagTypes& type);

private:
    struct Entry
    {
        FlagTypes type;
        Poco::Any data;
    };

    std::deque<Entry> m_flags;
};

} // namespace bremmel
