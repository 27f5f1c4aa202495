/*
 * Swaps the shared instance pointer atomically, then deletes whatever it held before. Deleting
 * null does nothing, so uninitialize can run again at process exit after an explicit call.
 */
#include "Porting/CPortingLibMac.h"

#include "Porting/CReachabilityCheckerRegistry.h"

namespace bm_transfers
{

std::atomic<CPortingLibMac*> CPortingLibMac::m_inst{nullptr};

namespace
{

// Deletes the instance still in place when the process ends.
struct InstanceAtExit
{
    ~InstanceAtExit() { CPortingLibMac::uninitialize(); }
} g_instanceAtExit;

} // namespace

CPortingLibMac::CPortingLibMac() : m_registry(new CReachabilityCheckerRegistry) {}

// Defaulted here because unique_ptr needs the complete registry type to delete it.
CPortingLibMac::~CPortingLibMac() = default;

void CPortingLibMac::initialize()
{
    delete m_inst.exchange(new CPortingLibMac);
}

void CPortingLibMac::uninitialize()
{
    delete m_inst.exchange(nullptr);
}

CPortingLibMac* CPortingLibMac::getInstance()
{
    return m_inst.load();
}

CReachabilityCheckerRegistry* CPortingLibMac::getReachabilityCheckerRegistry()
{
    return m_registry.get();
}

} // namespace bm_transfers
