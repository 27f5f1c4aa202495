#pragma once

#include "Porting/ISleepPreventer.h"

namespace bm_transfers
{

// A "PreventUserIdleSystemSleep" power assertion. No lock: its one user, the sleep-prevention
// counter, calls it under its own mutex. An assertion still held at destruction ends with the
// process.
class CSleepPreventerMac : public ISleepPreventer
{
public:
    bool startPreventing() override;
    bool isPreventing() override;
    bool stopPreventing() override;

private:
    // The held assertion; 0 while none is held.
    unsigned m_assertionId = 0;
};

} // namespace bm_transfers
