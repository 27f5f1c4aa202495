/*
 * Holds at most one power assertion per object, and a non-zero m_assertionId means it is held.
 * Starts do not nest: a single successful stop ends the assertion however many starts came before.
 */
#include "Porting/CSleepPreventerMac.h"

#include "shims/macos/PowerManagement.h"

namespace bm_transfers
{

namespace
{

const char kAssertionType[] = "PreventUserIdleSystemSleep";
const char kAssertionName[] = "Bremmel: Transfers are in progress";
const unsigned kAssertionLevelOn = 255;

} // namespace

ISleepPreventer* ISleepPreventer::create()
{
    return new CSleepPreventerMac;
}

bool CSleepPreventerMac::startPreventing()
{
    // A second start keeps the one assertion rather than losing track of it.
    if (m_assertionId != 0)
        return true;
    unsigned id = 0;
    const int result =
        macos_shim::power::assertionCreateWithName(kAssertionType, kAssertionLevelOn, kAssertionName, &id);
    // The id is stored only on success, so a failed start leaves the object not preventing.
    if (result != macos_shim::power::kSuccess)
        return false;
    m_assertionId = id;
    return true;
}

bool CSleepPreventerMac::isPreventing()
{
    return m_assertionId != 0;
}

bool CSleepPreventerMac::stopPreventing()
{
    if (m_assertionId == 0)
        return true;
    // A failed release keeps the id, so isPreventing stays true and the stop can be tried again.
    if (macos_shim::power::assertionRelease(m_assertionId) != macos_shim::power::kSuccess)
        return false;
    m_assertionId = 0;
    return true;
}

} // namespace bm_transfers
