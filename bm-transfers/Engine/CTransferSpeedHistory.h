#pragma once

#include <cstdint>
#include <vector>

namespace bm_transfers
{

// The last 15 speed samples of a transfer, in bytes per millisecond: a ring whose newest sample sits at
// lastIndex once it is full. Its average leaves out one smallest and one largest sample, so a single
// stall or burst does not move the speed the user sees. No lock: its tracker guards it.
class CTransferSpeedHistory
{
public:
    static constexpr std::uint32_t CAPACITY = 15;

    CTransferSpeedHistory();

    void AddSpeedEntry(float speed);
    // 0 for no sample; with three or more, one smallest and one largest sample are left out.
    float GetAverage() const;
    // The mean distance of the samples from GetAverage(), in percent of it, truncated; 0 when the
    // average is 0.
    std::uint32_t GetAverageDeviationPercent() const;
    // At least five samples.
    bool isEnoughToCalculateDeviation() const;
    void clear();

    std::size_t size() const { return m_entries.size(); }
    const std::vector<float>& entries() const { return m_entries; }
    std::uint32_t lastIndex() const { return m_lastIndex; }

private:
    std::vector<float> m_entries;
    std::uint32_t m_lastIndex = 0;
};

} // namespace bm_transfers
