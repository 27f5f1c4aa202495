#pragma once

#include <functional>
#include <string>

namespace macos_shim
{

// The system log (what NSLog writes to). Lines go to standard error unless a sink is set; tests set
// one to read back what was logged.
void systemLog(const std::string& line);
// Sends lines to `sink` instead (an empty function restores standard error); answers the sink that
// was set before.
std::function<void(const std::string&)> setSystemLogSink(std::function<void(const std::string&)> sink);

} // namespace macos_shim
