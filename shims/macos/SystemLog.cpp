#include "shims/macos/SystemLog.h"

#include "shims/macos/ShimLog.h"

namespace macos_shim
{

namespace
{

// Never destroyed: the system's threads may still log while the process ends.
LineSink& systemSink()
{
    static auto* sink = new LineSink("");
    return *sink;
}

} // namespace

void systemLog(const std::string& line)
{
    systemSink().write(line);
}

std::function<void(const std::string&)> setSystemLogSink(std::function<void(const std::string&)> sink)
{
    return systemSink().setSink(std::move(sink));
}

} // namespace macos_shim
