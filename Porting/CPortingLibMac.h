#pragma once

#include <atomic>
#include <memory>

namespace bm_transfers
{

class CReachabilityCheckerRegistry;

// The platform library's one instance, alive between porting_init() and porting_uninit(). It holds
// the registry of live reachability checkers. Start-up and shutdown create and delete it on the
// main thread; everyone else only reads the pointer.
class CPortingLibMac
{
public:
    // Puts a new instance with an empty registry in place of the current one (which is deleted).
    static void initialize();
    // Deletes the instance and its registry; getInstance() answers null afterwards.
    static void uninitialize();
    // The instance, or null before initialize() and after uninitialize().
    static CPortingLibMac* getInstance();

    CReachabilityCheckerRegistry* getReachabilityCheckerRegistry();

    ~CPortingLibMac();
    CPortingLibMac(const CPortingLibMac&) = delete;
    CPortingLibMac& operator=(const CPortingLibMac&) = delete;

private:
    CPortingLibMac();

    std::unique_ptr<CReachabilityCheckerRegistry> m_registry;

    // Atomic so that readers on callback threads see a whole pointer; whatever is left at process
    // exit is deleted by a static holder.
    static std::atomic<CPortingLibMac*> m_inst;
};

} // namespace bm_transfers
