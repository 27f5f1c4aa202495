#pragma once

#include <functional>

namespace macos_shim
{

// The main dispatch queue: work queued here runs on the main thread's run loop (RunLoop::main()),
// in order, including inside modal sessions, as blocks on the main queue do. Safe from any thread;
// returns at once.
void dispatchAsyncMain(std::function<void()> work);

} // namespace macos_shim
