#pragma once

#include <functional>
#include <string>

namespace macos_shim
{

// Where the stand-ins say what they did on their own, such as the answer a panel or alert gave
// because no test scripted one. Lines go to standard error unless a sink is set.
void shimLog(const std::string& line);
// Sends lines to `sink` instead (an empty function restores standard error); answers the sink
// that was set before.
std::function<void(const std::string&)> setShimLogSink(std::function<void(const std::string&)> sink);

} // namespace macos_shim
