#pragma once

namespace bm_transfers
{

// Keeps the system from idle sleep while transfers run, through one power assertion.
class ISleepPreventer
{
public:
    virtual ~ISleepPreventer() = default;

    // Takes the assertion; true on success. Called only while not preventing.
    virtual bool startPreventing() = 0;
    // Whether an assertion is held.
    virtual bool isPreventing() = 0;
    // Gives the assertion back; true when none is held afterwards.
    virtual bool stopPreventing() = 0;

    // A new platform preventer holding nothing; the caller owns it.
    static ISleepPreventer* create();
};

} // namespace bm_transfers
