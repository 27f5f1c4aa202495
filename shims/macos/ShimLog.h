#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace macos_shim
{

// A place log lines go: standard error with a prefix, or a sink a test sets to read them back.
class LineSink
{
public:
    using Sink = std::function<void(const std::string&)>;

    explicit LineSink(std::string stderrPrefix) : m_prefix(std::move(stderrPrefix)) {}
    void write(const std::string& line);
    // An empty function restores standard error; answers the sink that was set before.
    Sink setSink(Sink sink);

private:
    // m_mutex guards m_sink, and keeps lines whole.
    std::mutex m_mutex;
    Sink m_sink;
    const std::string m_prefix;
};

// Where the stand-ins say what they did on their own, such as the answer a panel or alert gave
// because no test scripted one. Lines go to standard error unless a sink is set.
void shimLog(const std::string& line);
// Sends lines to `sink` instead (an empty function restores standard error); answers the sink
// that was set before.
std::function<void(const std::string&)> setShimLogSink(std::function<void(const std::string&)> sink);

} // namespace macos_shim
