#pragma once

#include <memory>

namespace bm_transfers
{

class ISleepNotifier;

// Holds the platform's sleep notifier for the manager proxies, which subscribe to its sleepEvent.
// Power messages arrive on the run loop of the thread that made the proxy.
class CSleepNotifierProxy
{
public:
    CSleepNotifierProxy();
    ~CSleepNotifierProxy();
    CSleepNotifierProxy(const CSleepNotifierProxy&) = delete;
    CSleepNotifierProxy& operator=(const CSleepNotifierProxy&) = delete;

    // Null only when the platform gave no notifier.
    ISleepNotifier* getNotifier();

private:
    std::unique_ptr<ISleepNotifier> m_notifier;
};

} // namespace bm_transfers
