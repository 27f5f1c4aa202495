#include "bm-transfers/Startup/CSleepNotifierProxy.h"

#include "Porting/ISleepNotifier.h"

namespace bm_transfers
{

CSleepNotifierProxy::CSleepNotifierProxy() : m_notifier(ISleepNotifier::create()) {}

// Deleting the notifier deregisters it from the power messages.
CSleepNotifierProxy::~CSleepNotifierProxy() = default;

ISleepNotifier* CSleepNotifierProxy::getNotifier()
{
    return m_notifier.get();
}

} // namespace bm_transfers
