/*
 * Checks sleep prevention by counted reasons: the first reason starts the preventer and the last
 * one to go stops it. Scripted steps and a run with several threads drive the proxy over a fake
 * preventer that records starts, stops and overlaps. Another test goes through the singleton to
 * the macOS power shim and counts the assertions held there; the shim's state is shared, so that
 * test resets it before its first increment.
 */
#include "bm-transfers/Startup/CSleepPreventerCounterProxy.h"
#include "Porting/ISleepPreventer.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "shims/macos/PowerManagement.h"
#include "tests/transfers/Startup/StartupTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace bm_transfers;

namespace
{

// A preventer that counts its calls and fails when told to.
class CountingPreventer : public ISleepPreventer
{
public:
    bool startPreventing() override
    {
        ++starts;
        // A start while already preventing means the proxy began twice with no stop between. The
        // flag is never cleared, so one overlap among thousands of calls still shows at the end.
        if (preventing)
            overlapped = true;
        if (!startSucceeds)
            return false;
        preventing = true;
        return true;
    }
    bool isPreventing() override { return preventing; }
    bool stopPreventing() override
    {
        ++stops;
        preventing = false;
        return true;
    }

    // Plain fields without a lock: the threaded test depends on the proxy making its calls into
    // the preventer one at a time.
    int starts = 0;
    int stops = 0;
    bool preventing = false;
    bool startSucceeds = true;
    bool overlapped = false;
};

class CSleepPreventerCounterProxyTest : public startup_test::LoggedTest
{
};

} // namespace

TEST_F(CSleepPreventerCounterProxyTest, StartsAtTheFirstReasonAndStopsAtTheLast)
{
    // Each row gives the steps, the preventer's state beforehand, and the calls and count expected
    // afterwards. In "--+" both decrements find the count at 0 and leave it there without a stop,
    // so the increment gives one start and a count of 1.
    struct Case
    {
        const char* steps; // '+' increments, '-' decrements
        bool alreadyPreventing;
        bool startSucceeds;
        int starts;
        int stops;
        int count;
    } cases[] = {
        {"++--", false, true, 1, 1, 0}, {"-", false, true, 0, 0, 0}, {"--+", false, true, 1, 0, 1},
        {"+-+-", false, true, 2, 2, 0}, {"+", true, true, 0, 0, 1}, // the platform already prevents: no second start
        {"+-", false, false, 1, 1, 0},                              // a failed start still counts, and the stop follows
        {"+++-", false, true, 1, 0, 2},
    };
    for (const Case& c : cases)
    {
        auto preventer = std::make_shared<CountingPreventer>();
        preventer->preventing = c.alreadyPreventing;
        preventer->startSucceeds = c.startSucceeds;
        CSleepPreventerCounterProxy proxy(preventer);
        for (const char* step = c.steps; *step; ++step)
        {
            if (*step == '+')
                proxy.sleepCounterIncrement();
            else
                proxy.sleepCounterDecrement();
        }
        EXPECT_EQ(preventer->starts, c.starts) << c.steps;
        EXPECT_EQ(preventer->stops, c.stops) << c.steps;
        EXPECT_EQ(proxy.getCount(), c.count) << c.steps;
    }
    const std::string log = logText();
    EXPECT_NE(log.find("[Information] Start preventing sleep!"), std::string::npos) << log;
    EXPECT_NE(log.find("[Information] Stop preventing sleep!"), std::string::npos) << log;
    EXPECT_NE(log.find("[Error] Failed to start preventing sleep!"), std::string::npos) << log;
}

TEST_F(CSleepPreventerCounterProxyTest, HoldsOnePlatformAssertionWhileAnyReasonRemains)
{
    macos_shim::power::reset();
    CSleepPreventerCounterProxy* proxy = CSingleton<CSleepPreventerCounterProxy>::getInstance();
    ASSERT_NE(proxy, nullptr);
    proxy->sleepCounterIncrement();
    proxy->sleepCounterIncrement();
    EXPECT_EQ(macos_shim::power::heldAssertions().size(), 1u);
    proxy->sleepCounterDecrement();
    EXPECT_EQ(macos_shim::power::heldAssertions().size(), 1u);
    proxy->sleepCounterDecrement();
    EXPECT_TRUE(macos_shim::power::heldAssertions().empty());

    // A stop the platform refuses is logged; the count still goes down, and the next reason finds
    // the assertion still held and takes no second one.
    macos_shim::power::failAssertionRelease(true);
    proxy->sleepCounterIncrement();
    proxy->sleepCounterDecrement();
    EXPECT_EQ(proxy->getCount(), 0);
    EXPECT_NE(logText().find("[Error] Failed to stop preventing sleep!"), std::string::npos);
    // With releases working again, the next increment and decrement must free the assertion left
    // over from the refused stop, or it would stay held at a count of 0.
    macos_shim::power::failAssertionRelease(false);
    proxy->sleepCounterIncrement();
    EXPECT_EQ(macos_shim::power::heldAssertions().size(), 1u);
    proxy->sleepCounterDecrement();
    EXPECT_TRUE(macos_shim::power::heldAssertions().empty());
}

TEST_F(CSleepPreventerCounterProxyTest, ConcurrentReasonsNeverOverlapStartAndStop)
{
    auto preventer = std::make_shared<CountingPreventer>();
    CSleepPreventerCounterProxy proxy(preventer);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        // Each thread follows its own increment with a decrement, so the count cannot be driven
        // below zero and must end at 0 after 12000 pairs.
        threads.emplace_back([&proxy] {
            for (int i = 0; i < 2000; ++i)
            {
                proxy.sleepCounterIncrement();
                proxy.sleepCounterDecrement();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(proxy.getCount(), 0);
    EXPECT_FALSE(preventer->preventing);
    EXPECT_FALSE(preventer->overlapped);
    EXPECT_EQ(preventer->starts, preventer->stops);
    // The number of starts depends on how the threads interleave: 1 if the count reaches 0 just at
    // the end, up to 12000 if it does so after each pair. So a lower bound and equality with the
    // stops are all that can be checked.
    EXPECT_GE(preventer->starts, 1);
}
