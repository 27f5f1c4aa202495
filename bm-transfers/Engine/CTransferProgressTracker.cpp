/*
 * Counts the bytes of a transfer and derives a speed in bytes per millisecond and an expected
 * finish time from them. AddData changes the count and, once the current portion has lasted long
 * enough, turns it into a speed sample, which enters the history, is smoothed and yields a new
 * finish time. That time is a wall-clock moment in milliseconds; 0 marks it as unknown, and the
 * next GetEtaMs works it out again. Methods ending in NoLock rely on the caller holding m_lock.
 */
#include "bm-transfers/Engine/CTransferProgressTracker.h"

#include "bm-transfers/Engine/IEngineClock.h"
#include "bm-transfers/Foundation/BmLog.h"

#include <limits>

namespace bm_transfers
{

namespace
{

// A portion shorter than this gives no new sample once there is a speed.
constexpr std::uint64_t SAMPLE_PORTION_US = 5000000;
// Samples between two scatter checks.
constexpr std::uint32_t SAMPLES_BETWEEN_CHECKS = 10;
// Below this deviation the newest sample is shown as it is.
constexpr std::uint32_t MAX_DEVIATION_PERCENT = 8;
// What is taken as left when more was done than the total says.
constexpr float REMAINING_WHEN_OVER_TOTAL = 10240.0f;

// Float to unsigned 64-bit, truncated; values beyond the range (an unknown size is all ones) give the
// largest number instead of an undefined conversion.
std::uint64_t toUnsigned64(float value)
{
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(value > 0.0f))
        return 0;
    if (!(value < 18446744073709551616.0f))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

} // namespace

// Starting a running stopwatch changes nothing; otherwise the time since the first start would be
// lost.
void CTransferProgressTracker::CStopwatch::start()
{
    if (m_running)
        return;
    m_startedAt = m_clock.monotonicMicroseconds();
    m_running = true;
}

void CTransferProgressTracker::CStopwatch::stop()
{
    if (!m_running)
        return;
    // Must come before m_running is cleared, since elapsedMicroseconds adds the current run only
    // while the flag is set.
    m_elapsed = elapsedMicroseconds();
    m_running = false;
}

// Clears the time but keeps the running state: a running stopwatch goes on from zero, a stopped
// one stays stopped.
void CTransferProgressTracker::CStopwatch::reset()
{
    m_elapsed = 0;
    m_startedAt = m_clock.monotonicMicroseconds();
}

void CTransferProgressTracker::CStopwatch::restart()
{
    m_elapsed = 0;
    m_startedAt = m_clock.monotonicMicroseconds();
    m_running = true;
}

std::uint64_t CTransferProgressTracker::CStopwatch::elapsedMicroseconds() const
{
    if (!m_running)
        return m_elapsed;
    const std::uint64_t now = m_clock.monotonicMicroseconds();
    return m_elapsed + (now > m_startedAt ? now - m_startedAt : 0);
}

CTransferProgressTracker::CTransferProgressTracker() : CTransferProgressTracker(IEngineClock::system()) {}

CTransferProgressTracker::CTransferProgressTracker(const IEngineClock& clock)
    : m_clock(clock), m_totalTimer(clock), m_portionTimer(clock)
{}

// The finish time needs the wall clock, while the stopwatches use the monotonic one, so that
// setting the system time does not distort a speed.
std::uint64_t CTransferProgressTracker::nowMsNoLock() const
{
    return m_clock.wallMicroseconds() / 1000;
}

void CTransferProgressTracker::Start(std::uint64_t total)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    m_totalTimer.start();
    m_portionTimer.start();
    // A total of 0 keeps the one already known, for instance one built up through IncreaseTotal.
    if (total != 0)
        m_total = total;
    m_lastSpeed = 0.0f;
    // Bytes counted before the start must not enter the first speed sample.
    m_portionStart = m_done;
    m_eta = 0;
    m_started = true;
}

void CTransferProgressTracker::Stop()
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    m_totalTimer.stop();
    m_totalTimer.reset();
    resetSpeedStateNoLock(true);
    m_done = 0;
    m_portionStart = 0;
    m_started = false;
}

// Keeps the last speed and the history, so that Resume can give a finish time at once. The total
// timer stops without a reset, which leaves pauses out of the overall average.
void CTransferProgressTracker::Pause()
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    m_totalTimer.stop();
    resetSpeedStateNoLock(false);
}

void CTransferProgressTracker::Resume()
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    m_totalTimer.start();
    m_portionTimer.start();
    m_portionStart = m_done;
    if (m_lastSpeed == 0.0f)
        m_lastSpeed = m_history.GetAverage();
    calculateEtaNoLock();
}

void CTransferProgressTracker::resetSpeedStateNoLock(bool clearHistory)
{
    m_portionTimer.stop();
    m_portionTimer.reset();
    m_useLastSample = true;
    // Asks for a scatter check as soon as the history holds enough samples, without waiting for
    // the usual interval.
    m_checkPending = true;
    m_samplesSinceCheck = 0;
    m_eta = 0;
    if (clearHistory)
    {
        m_lastSpeed = 0.0f;
        m_history.clear();
    }
}

void CTransferProgressTracker::AddData(std::int64_t delta)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    if (delta >= 0)
    {
        m_done += static_cast<std::uint64_t>(delta);
    }
    else
    {
        BM_LOG_WARNING("AddData"
                       << ": nevative amount of data received, decreasing total number of bytes transferred!");
        // -(delta + 1) + 1 stays in range for the most negative value.
        decreaseBytesTransferedNoLock(static_cast<std::uint64_t>(-(delta + 1)) + 1);
    }
    // Without a new sample the stored finish time stays as it is, so it does not jump with each
    // small piece of data.
    if (takeSpeedSampleNoLock())
        calculateEtaNoLock();
}

void CTransferProgressTracker::IncreaseTotal(std::uint64_t bytes)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    m_total += bytes;
    m_eta = 0;
}

void CTransferProgressTracker::DecreaseTotal(std::uint64_t bytes)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    m_total -= bytes;
    m_portionStart = m_done;
    m_eta = 0;
}

void CTransferProgressTracker::DecreaseBytesTransfered(std::uint64_t bytes)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    decreaseBytesTransferedNoLock(bytes);
}

void CTransferProgressTracker::decreaseBytesTransferedNoLock(std::uint64_t bytes)
{
    if (m_done < bytes)
    {
        BM_LOG_WARNING("DecreaseBytesTransferedNoLock"
                       << ": number bytes to decrease is bigger than number of bytes transferred!");
        m_done = 0;
    }
    else
    {
        m_done -= bytes;
    }
    // The portion begins anew at the lowered count. With 100 bytes done and 30 taken back, it
    // starts at 70, and the next 10 bytes count as 10 moved.
    m_portionStart = m_done;
    m_eta = 0;
}

bool CTransferProgressTracker::takeSpeedSampleNoLock()
{
    const std::uint64_t elapsed = m_portionTimer.elapsedMicroseconds();
    // While no speed is known, the full portion is not awaited, so a first value appears early.
    if (elapsed < SAMPLE_PORTION_US && m_lastSpeed != 0.0f)
        return false;
    // A portion shorter than one whole millisecond (data right after the start, or a restored owner's
    // counts before its clocks ran) says nothing about the speed: wait for a measurable one.
    const std::uint64_t elapsedMs = elapsed / 1000;
    if (elapsedMs == 0)
        return false;
    // 10,000,000 bytes moved in 5,000 ms give a speed of 2,000 bytes per millisecond.
    const std::uint64_t moved = m_done > m_portionStart ? m_done - m_portionStart : 0;
    const float speed = static_cast<float>(moved) / static_cast<float>(elapsedMs);
    // The portion timer is not restarted here, so idle time counts in the next sample: 3,000,000
    // bytes arriving by the sixth second give 500 bytes per millisecond.
    if (speed == 0.0f)
    {
        BM_LOG_WARNING("0 transfer speed of last data portion, skipping it as invalid");
        return false;
    }
    // The sample enters the history before the smoothing, so the deviation and the average already
    // include it.
    m_history.AddSpeedEntry(speed);
    m_lastSpeed = smoothedSpeedNoLock(speed);
    m_portionStart = m_done;
    m_portionTimer.restart();
    return true;
}

// Chooses between the newest sample and the history's average. The choice made at a check holds
// for the ten samples after it, and the next one checks again; a deviation of 7 percent shows the
// sample, 8 percent the average.
float CTransferProgressTracker::smoothedSpeedNoLock(float sample)
{
    if (m_samplesSinceCheck >= SAMPLES_BETWEEN_CHECKS || (m_checkPending && m_history.isEnoughToCalculateDeviation()))
    {
        m_useLastSample = m_history.GetAverageDeviationPercent() < MAX_DEVIATION_PERCENT;
        m_samplesSinceCheck = 0;
        m_checkPending = false;
    }
    else
    {
        ++m_samplesSinceCheck;
    }
    return m_useLastSample ? sample : m_history.GetAverage();
}

void CTransferProgressTracker::calculateEtaNoLock()
{
    float speed = m_lastSpeed;
    if (speed == 0.0f)
    {
        BM_LOG_WARNING("calculateLastEta"
                       << ": last speed is 0, trying to get average...");
        speed = m_history.GetAverage();
    }
    // The unsigned difference would wrap when more was done than the total says, hence the fixed
    // remainder. With 12,000,000 bytes left at 2,000 per millisecond, the finish time is 6,000 ms
    // from now.
    const float remaining = m_done > m_total ? REMAINING_WHEN_OVER_TOTAL : static_cast<float>(m_total - m_done);
    // Below one byte per millisecond counts as one, which also keeps the quotient finite.
    const std::uint64_t left = toUnsigned64(remaining / (speed < 1.0f ? 1.0f : speed));
    const std::uint64_t now = nowMsNoLock();
    // Saturates instead of wrapping, since a wrapped sum would look like a moment long past.
    m_eta =
        left > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max() : now + left;
}

std::uint64_t CTransferProgressTracker::GetLastTransferSpeed()
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    if (m_lastSpeed == 0.0f)
    {
        BM_LOG_WARNING("GetLastTransferSpeed"
                       << ": last speed is 0, trying to calculate average one!");
        // The average is stored, not just returned: if it is not 0, the next sample has to wait
        // for a full portion.
        m_lastSpeed = m_history.GetAverage();
    }
    // From bytes per millisecond to bytes per second: 2,000 becomes 2,000,000.
    return toUnsigned64(m_lastSpeed * 1000.0f);
}

std::uint64_t CTransferProgressTracker::GetEtaMs()
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    if (m_eta == 0)
    {
        BM_LOG_WARNING("GetEtaMs"
                       << ": No eta, trying to calculate...");
        calculateEtaNoLock();
    }
    return m_eta;
}

std::uint64_t CTransferProgressTracker::GetEtaRemainingMs()
{
    // GetEtaMs takes m_lock itself, so it has to be called before the lock is taken here. Time may
    // pass between the two locks; a finish time already reached gives 0.
    const std::uint64_t eta = GetEtaMs();
    Poco::FastMutex::ScopedLock lock(m_lock);
    const std::uint64_t now = nowMsNoLock();
    return eta > now ? eta - now : 0;
}

bool CTransferProgressTracker::IsStarted()
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    return m_started;
}

// Average over the running time of the total timer; 0 until a whole millisecond has passed, which
// also avoids a division by zero.
float CTransferProgressTracker::GetAverageTransferSpeedBytesPerMsNoLock() const
{
    const std::uint64_t elapsedMs = m_totalTimer.elapsedMicroseconds() / 1000;
    if (elapsedMs == 0)
        return 0.0f;
    return static_cast<float>(m_done) / static_cast<float>(elapsedMs);
}

std::uint32_t CTransferProgressTracker::GetAverageTransferSpeedBytesPerSecNoLock() const
{
    const std::uint64_t perSecond = toUnsigned64(GetAverageTransferSpeedBytesPerMsNoLock() * 1000.0f);
    // Speeds beyond the 32-bit range are given as 4,294,967,295 instead of being cut to their low
    // bits.
    return perSecond > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                 : static_cast<std::uint32_t>(perSecond);
}

std::uint64_t CTransferProgressTracker::getBytesTransferred()
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    return m_done;
}

std::uint64_t CTransferProgressTracker::getBytesTotal()
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    return m_total;
}

// Returns a copy, so the caller can read it after the lock is released while new samples arrive.
CTransferSpeedHistory CTransferProgressTracker::getHistory()
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    return m_history;
}

} // namespace bm_transfers
