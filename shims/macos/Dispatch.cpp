#include "shims/macos/Dispatch.h"

#include "shims/macos/RunLoop.h"

namespace macos_shim
{

void dispatchAsyncMain(std::function<void()> work)
{
    // Made once and never destroyed: work may be queued while the process exits.
    static RunLoopSource* const mainQueue = [] {
        auto* source = new RunLoopSource;
        RunLoop::main()->addSource(*source);
        return source;
    }();
    mainQueue->signal(std::move(work));
}

} // namespace macos_shim
