/*
 * Routes log lines to the installed sink or, without one, to standard error behind a prefix.
 */
#include "shims/macos/ShimLog.h"

#include <iostream>

namespace macos_shim
{

void LineSink::write(const std::string& line)
{
    // The sink runs under this lock, so it must not call write or setSink on the same object:
    // std::mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sink)
        m_sink(line);
    else
        std::cerr << m_prefix << line << std::endl;
}

LineSink::Sink LineSink::setSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Sink previous = std::move(m_sink);
    m_sink = std::move(sink);
    return previous;
}

namespace
{

// Never destroyed: threads of the stand-ins may still log while the process ends.
LineSink& shimSink()
{
    static auto* sink = new LineSink("macos-shim: ");
    return *sink;
}

} // namespace

void shimLog(const std::string& line)
{
    shimSink().write(line);
}

std::function<void(const std::string&)> setShimLogSink(std::function<void(const std::string&)> sink)
{
    return shimSink().setSink(std::move(sink));
}

} // namespace macos_shim
