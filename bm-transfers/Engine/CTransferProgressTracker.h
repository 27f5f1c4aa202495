#pragma once

#include "bm-transfers/Engine/CTransferSpeedHistory.h"

#include <Poco/Mutex.h>

#include <cstdint>

namespace bm_transfers
{

class IEngineClock;

// Turns the byte counts of one transfer (a group or a file) into what the user sees: bytes done of a
// total, the current speed and the estimated end time. Speed is sampled over portions of about five
// seconds; when recent samples scatter, the history's average stands in for the newest sample.
//
// Locks: m_lock guards every member; every operation takes it except the two ...NoLock readers. It is a
// small lock under the owner's (group or file) lock, and nothing is locked while it is held except the
// logger.
class CTransferProgressTracker
{
public:
    // On the system's clocks.
    CTransferProgressTracker();
    // On the given clocks, which must outlive the tracker.
    explicit CTransferProgressTracker(const IEngineClock& clock);
    CTransferProgressTracker(const CTransferProgressTracker&) = delete;
    CTransferProgressTracker& operator=(const CTransferProgressTracker&) = delete;

    // Starts the clocks; a total other than 0 replaces the total.
    void Start(std::uint64_t total);
    // Back to not started: done 0, the history cleared.
    void Stop();
    // Stops the total clock; the history and the last speed stay.
    void Pause();
    void Resume();
    // Bytes moved; a negative amount is taken off what was done (with a warning).
    void AddData(std::int64_t delta);
    void IncreaseTotal(std::uint64_t bytes);
    void DecreaseTotal(std::uint64_t bytes);
    void DecreaseBytesTransfered(std::uint64_t bytes);

    // Bytes per second.
    std::uint64_t GetLastTransferSpeed();
    // The estimated end, in milliseconds since the epoch; computed first when there is none.
    std::uint64_t GetEtaMs();
    // The time left until GetEtaMs(), in milliseconds; 0 once it has passed.
    std::uint64_t GetEtaRemainingMs();
    bool IsStarted();

    // Bytes done over the total clock's whole milliseconds; 0 before 1 ms.
    float GetAverageTransferSpeedBytesPerMsNoLock() const;
    std::uint32_t GetAverageTransferSpeedBytesPerSecNoLock() const;

    // Readers for the owner and for tests.
    std::uint64_t getBytesTransferred();
    std::uint64_t getBytesTotal();
    CTransferSpeedHistory getHistory();

private:
    // A stopwatch on the tracker's monotonic clock.
    class CStopwatch
    {
    public:
        explicit CStopwatch(const IEngineClock& clock) : m_clock(clock) {}
        void start();
        void stop();
        void reset();
        void restart();
        bool isRunning() const { return m_running; }
        std::uint64_t elapsedMicroseconds() const;

    private:
        const IEngineClock& m_clock;
        std::uint64_t m_startedAt = 0;
        std::uint64_t m_elapsed = 0;
        bool m_running = false;
    };

    void decreaseBytesTransferedNoLock(std::uint64_t bytes);
    bool takeSpeedSampleNoLock();
    float smoothedSpeedNoLock(float sample);
    void calculateEtaNoLock();
    void resetSpeedStateNoLock(bool clearHistory);
    std::uint64_t nowMsNoLock() const;

    const IEngineClock& m_clock;
    Poco::FastMutex m_lock;
    CStopwatch m_totalTimer;
    CStopwatch m_portionTimer;
    std::uint64_t m_total = 0;
    std::uint64_t m_done = 0;
    // Bytes per millisecond; 0 means there is none yet.
    float m_lastSpeed = 0.0f;
    std::uint64_t m_portionStart = 0;
    // Milliseconds since the epoch; 0 means not computed.
    std::uint64_t m_eta = 0;
    CTransferSpeedHistory m_history;
    std::uint32_t m_samplesSinceCheck = 0;
    bool m_useLastSample = true;
    bool m_checkPending = true;
    bool m_started = false;
};

} // namespace bm_transfers
