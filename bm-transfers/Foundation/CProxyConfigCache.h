#pragma once

#include "Porting/ProxyConfig.h"

#include <chrono>
#include <functional>

namespace bm_transfers
{

// The last proxy answer, remembered for five minutes so that most connections skip discovery.
// No lock of its own: its owner serialises every use.
class CProxyConfigCache
{
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Whole seconds an answer stays fresh after it was stored.
    static constexpr long long kFreshSeconds = 300;

    // The system clock unless another is given; stale until the first set().
    explicit CProxyConfigCache(Clock clock = Clock());

    // While the stored answer is fresh, copies it into `config` and `found` and answers true;
    // otherwise answers false and touches nothing.
    bool get(ProxyConfig& config, bool& found) const;
    // Stores a copy of the answer and the current time.
    void set(const ProxyConfig& config, bool found);
    // Makes the stored answer stale.
    void invalidate();

private:
    Clock m_clock;
    ProxyConfig m_config;
    bool m_found = false;
    std::chrono::system_clock::time_point m_stored;
};

} // namespace bm_transfers
