/*
 * Exercises the registry of live reachability checkers through the platform library's start and
 * stop calls. The fixture starts the library before each test and stops it afterwards, and the
 * registry is reached through the library's single instance. The tests follow its contents across
 * registrations, removals and restarts.
 */
#include "Porting/CPortingLibMac.h"
#include "Porting/CReachabilityCheckerRegistry.h"
#include "Porting/PortingLib.h"

#include <gtest/gtest.h>

using namespace bm_transfers;

namespace
{

// Registry entries are compared by address only; these stand for live checkers.
IReachabilityChecker* checker(int n)
{
    // The array is static so that the addresses stay the same between calls, and n must be 0 to 3.
    // The pointers must never be dereferenced, because no checker object lies behind them.
    static char slots[4];
    return reinterpret_cast<IReachabilityChecker*>(&slots[n]);
}

class CPortingLibMacTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(porting_init()); }
    void TearDown() override { porting_uninit(); }

    // Fetched anew on each call because a new init replaces the registry; it may be used only
    // while the library is started, since the instance is null after porting_uninit.
    CReachabilityCheckerRegistry& registry()
    {
        return *CPortingLibMac::getInstance()->getReachabilityCheckerRegistry();
    }
};

} // namespace

TEST_F(CPortingLibMacTest, RegistryFollowsRegistrationsAndRemovesEveryEntryOfAChecker)
{
    struct Step
    {
        bool add;
        int which;
        bool expected[3];
    };
    // The steps build on one another, so their order matters. Each expected row is the full state
    // after its step, for checkers 0, 1 and 2.
    const Step steps[] = {
        {true, 0, {true, false, false}},   {true, 0, {true, false, false}},  // a second entry for the same checker
        {true, 1, {true, true, false}},    {false, 0, {false, true, false}}, // one removal takes both entries
        {false, 2, {false, true, false}}, // removing an unknown checker changes nothing
        {false, 1, {false, false, false}},
    };
    int index = 0;
    for (const Step& step : steps)
    {
        if (step.add)
            registry().registerReachabilityChecker(checker(step.which));
        else
            registry().unregisterReachabilityChecker(checker(step.which));
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(registry().isRegsiterred(checker(n)), step.expected[n]) << "step " << index << " checker " << n;
        ++index;
    }
}

TEST_F(CPortingLibMacTest, UninitDropsTheInstanceAndANewInitForgetsEveryChecker)
{
    registry().registerReachabilityChecker(checker(0));
    // The fixture stops the library again at the end, so the test has to start it once more before
    // it uses the registry.
    porting_uninit();
    EXPECT_EQ(CPortingLibMac::getInstance(), nullptr);

    ASSERT_TRUE(porting_init());
    ASSERT_NE(CPortingLibMac::getInstance(), nullptr);
    EXPECT_FALSE(registry().isRegsiterred(checker(0)));

    registry().registerReachabilityChecker(checker(1));
    ASSERT_TRUE(porting_init()); // a second init replaces the registry
    EXPECT_FALSE(registry().isRegsiterred(checker(1)));
}
