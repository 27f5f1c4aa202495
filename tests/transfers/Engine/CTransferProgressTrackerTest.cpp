#include "bm-transfers/Engine/CTransferProgressTracker.h"
#include "bm-transfers/Engine/CTransferSpeedHistory.h"
#include "tests/transfers/Engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using bm_transfers::CTransferProgressTracker;
using bm_transfers::CTransferSpeedHistory;
using bremmel_engine_test::FakeEngineClock;

namespace
{

class ProgressTrackerTest : public bremmel_engine_test::EngineLogFixture
{
protected:
    FakeEngineClock m_clock;
};

} // namespace

TEST(TransferSpeedHistoryTest, AverageAndDeviationLeaveOutOneSmallestAndOneLargestSample)
{
    struct Case
    {
        std::vector<float> samples;
        float average;
        std::uint32_t deviation;
    };
    const Case cases[] = {
        {{}, 0.0f, 0},
        {{5}, 5.0f, 0},
        {{2, 4}, 3.0f, 33},
        {{1, 2, 3}, 2.0f, 33},
        {{10, 10, 10, 10, 100}, 10.0f, 180},
        {{7, 7, 7}, 7.0f, 0},
    };
    for (const Case& c : cases)
    {
        CTransferSpeedHistory history;
        for (float s : c.samples)
            history.AddSpeedEntry(s);
        SCOPED_TRACE(c.samples.size());
        EXPECT_FLOAT_EQ(history.GetAverage(), c.average);
        EXPECT_EQ(history.GetAverageDeviationPercent(), c.deviation);
        EXPECT_EQ(history.isEnoughToCalculateDeviation(), c.samples.size() >= 5);
    }
}

TEST(TransferSpeedHistoryTest, SixteenthSampleReplacesTheFirstOfARingOfFifteen)
{
    CTransferSpeedHistory history;
    for (int i = 1; i <= 15; ++i)
        history.AddSpeedEntry(static_cast<float>(i));
    EXPECT_EQ(history.lastIndex(), 14u);
    history.AddSpeedEntry(100.0f);
    history.AddSpeedEntry(200.0f);
    ASSERT_EQ(history.size(), 15u);
    EXPECT_EQ(history.entries()[0], 100.0f);
    EXPECT_EQ(history.entries()[1], 200.0f);
    EXPECT_EQ(history.entries()[2], 3.0f);
    EXPECT_EQ(history.lastIndex(), 1u);
    history.clear();
    EXPECT_EQ(history.size(), 0u);
    EXPECT_EQ(history.lastIndex(), 0u);
}

TEST_F(ProgressTrackerTest, SteadyThousandBytesASecondGivesAThousandBytesPerSecond)
{
    CTransferProgressTracker tracker(m_clock);
    tracker.Start(100000);
    for (int second = 1; second <= 20; ++second)
    {
        m_clock.advanceSeconds(1);
        tracker.AddData(1000);
    }
    // The first report takes a sample at once; then one every five seconds.
    const CTransferSpeedHistory history = tracker.getHistory();
    ASSERT_EQ(history.size(), 4u);
    for (float sample : history.entries())
        EXPECT_NEAR(sample, 1.0f, 0.01f);
    EXPECT_EQ(tracker.GetLastTransferSpeed(), 1000u);
    EXPECT_EQ(tracker.getBytesTransferred(), 20000u);
    // 80000 bytes left at 1 byte per millisecond.
    EXPECT_EQ(tracker.GetEtaRemainingMs(), 80000u);
    EXPECT_EQ(tracker.GetEtaMs(), m_clock.wallMs() + 80000u);
}

TEST_F(ProgressTrackerTest, ScatteredSamplesShowTheAverageInsteadOfTheNewest)
{
    CTransferProgressTracker tracker(m_clock);
    tracker.Start(100000000);
    // Four portions at 10 bytes per millisecond, then one at 100.
    for (std::int64_t bytes : {50000, 50000, 50000, 50000, 500000})
    {
        m_clock.advanceSeconds(5);
        tracker.AddData(bytes);
    }
    ASSERT_EQ(tracker.getHistory().size(), 5u);
    EXPECT_EQ(tracker.GetLastTransferSpeed(), 10000u);
}

TEST_F(ProgressTrackerTest, NegativeDeltaBeyondWhatWasDoneLeavesZeroAndWarnsTwice)
{
    CTransferProgressTracker tracker(m_clock);
    tracker.Start(1000);
    m_clock.advanceSeconds(1);
    tracker.AddData(100);
    tracker.AddData(-500);
    EXPECT_EQ(tracker.getBytesTransferred(), 0u);
    tracker.AddData(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(tracker.getBytesTransferred(), 0u);
    EXPECT_TRUE(logged("AddData: nevative amount of data received, decreasing total number of bytes transferred!"));
    EXPECT_TRUE(
        logged("DecreaseBytesTransferedNoLock: number bytes to decrease is bigger than number of bytes transferred!"));
}

TEST_F(ProgressTrackerTest, EstimatedEndFromSpeedRemainingBytesAndNow)
{
    struct Case
    {
        const char* name;
        std::uint64_t total;
        std::int64_t done;
        std::uint64_t afterMs; // 0: no sample, no speed
        std::uint64_t expectedLeftMs;
    };
    const Case cases[] = {
        // Done beyond the total counts as 10240 bytes left, here at 2 bytes per millisecond.
        {"over total", 1000, 1500, 750, 5120},
        // No speed and no history: one byte per millisecond.
        {"no speed", 1000, 0, 0, 1000},
        // Below one byte per millisecond counts as one.
        {"slow", 10000, 100, 1000, 9900},
        // A size that could not be read is all ones: the end is far, but a number.
        {"unknown size", std::numeric_limits<std::uint64_t>::max(), 1000, 1000,
         std::numeric_limits<std::uint64_t>::max()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTransferProgressTracker tracker(m_clock);
        tracker.Start(c.total);
        if (c.afterMs != 0)
        {
            m_clock.advanceMs(c.afterMs);
            tracker.AddData(c.done);
        }
        const std::uint64_t now = m_clock.wallMs();
        const std::uint64_t eta = tracker.GetEtaMs();
        if (c.expectedLeftMs == std::numeric_limits<std::uint64_t>::max())
            EXPECT_EQ(eta, std::numeric_limits<std::uint64_t>::max());
        else
            EXPECT_EQ(eta, now + c.expectedLeftMs);
        if (c.afterMs == 0)
        {
            EXPECT_EQ(tracker.GetLastTransferSpeed(), 0u);
        }
    }
    EXPECT_TRUE(logged("GetEtaMs: No eta, trying to calculate..."));
}

TEST_F(ProgressTrackerTest, PauseAndResumeKeepTheLastSpeed)
{
    CTransferProgressTracker tracker(m_clock);
    tracker.Start(10000);
    m_clock.advanceSeconds(1);
    tracker.AddData(2000); // 2 bytes per millisecond
    tracker.Pause();
    m_clock.advanceSeconds(60);
    tracker.Resume();
    // Computed at the resume, from the kept speed: 8000 bytes at 2 per millisecond.
    EXPECT_EQ(tracker.GetEtaRemainingMs(), 4000u);
    EXPECT_EQ(tracker.GetLastTransferSpeed(), 2000u);
    // The paused minute does not count in the average.
    EXPECT_FLOAT_EQ(tracker.GetAverageTransferSpeedBytesPerMsNoLock(), 2.0f);
    tracker.Stop();
    EXPECT_FALSE(tracker.IsStarted());
    EXPECT_EQ(tracker.getBytesTransferred(), 0u);
    EXPECT_EQ(tracker.getHistory().size(), 0u);
}

TEST_F(ProgressTrackerTest, DataWithinTheFirstMillisecondGivesNoSampleInsteadOfDividingByZero)
{
    CTransferProgressTracker tracker(m_clock);
    // A restored owner adds its stored count before the clocks run.
    tracker.IncreaseTotal(10000);
    tracker.AddData(4000);
    tracker.Start(0);
    tracker.AddData(1000); // the same instant as the start
    EXPECT_EQ(tracker.getHistory().size(), 0u);
    EXPECT_EQ(tracker.GetLastTransferSpeed(), 0u);

    m_clock.advanceSeconds(1);
    tracker.AddData(1000);
    // Only what moved since the start counts: 2000 bytes in one second.
    ASSERT_EQ(tracker.getHistory().size(), 1u);
    EXPECT_FLOAT_EQ(tracker.getHistory().entries()[0], 2.0f);
    EXPECT_EQ(tracker.GetLastTransferSpeed(), 2000u);
    EXPECT_EQ(tracker.getBytesTransferred(), 6000u);
    EXPECT_EQ(tracker.getBytesTotal(), 10000u);
}

TEST_F(ProgressTrackerTest, EndIsComputedOnTheWallClockAndTheSpeedOnTheMonotonicOne)
{
    CTransferProgressTracker tracker(m_clock);
    tracker.Start(10000);
    m_clock.shiftWallSeconds(-86400); // the system time is set back a day
    m_clock.advanceSeconds(1);
    tracker.AddData(1000);
    EXPECT_EQ(tracker.GetLastTransferSpeed(), 1000u);
    EXPECT_EQ(tracker.GetEtaMs(), m_clock.wallMs() + 9000u);
}
