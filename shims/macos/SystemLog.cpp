#include "shims/macos/SystemLog.h"

#include <iostream>
#include <mutex>

namespace macos_shim
{

namespace
{

std::mutex& sinkMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::function<void(const std::string&)>& sinkFunction()
{
    static auto* sink = new std::function<void(const std::string&)>;
    return *sink;
}

} // namespace

void systemLog(const std::string& line)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (sinkFunction())
        sinkFunction()(line);
    else
        std::cerr << line << std::endl;
}

std::function<void(const std::string&)> setSystemLogSink(std::function<void(const std::string&)> sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    std::function<void(const std::string&)> previous = std::move(sinkFunction());
    sinkFunction() = std::move(sink);
    return previous;
}

} // namespace macos_shim
