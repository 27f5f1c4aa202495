/*
 * Keeps speed samples in a ring and reduces them to a trimmed average and a percentage of scatter
 * around it. AddSpeedEntry moves the index first and then writes there, so the index and the
 * vector must only change together, and clear resets both.
 */
#include "bm-transfers/Engine/CTransferSpeedHistory.h"

#include <cmath>
#include <limits>

namespace bm_transfers
{

CTransferSpeedHistory::CTransferSpeedHistory()
{
    m_entries.reserve(CAPACITY);
}

void CTransferSpeedHistory::AddSpeedEntry(float speed)
{
    // The first sample leaves the index at 0 and the 15th brings it to 14; the 16th wraps it to 0
    // and overwrites the oldest.
    if (m_lastIndex == CAPACITY - 1)
        m_lastIndex = 0;
    else if (!m_entries.empty())
        ++m_lastIndex;
    if (m_entries.size() < CAPACITY)
        m_entries.push_back(speed);
    else
        m_entries[m_lastIndex] = speed;
}

float CTransferSpeedHistory::GetAverage() const
{
    if (m_entries.empty())
        return 0.0f;
    float sum = 0.0f;
    float smallest = m_entries.front();
    float largest = m_entries.front();
    for (float entry : m_entries)
    {
        sum += entry;
        if (entry < smallest)
            smallest = entry;
        if (entry > largest)
            largest = entry;
    }
    std::size_t count = m_entries.size();
    if (count >= 3)
    {
        sum -= smallest + largest;
        count -= 2;
    }
    return sum / static_cast<float>(count);
}

std::uint32_t CTransferSpeedHistory::GetAverageDeviationPercent() const
{
    const float average = GetAverage();
    if (m_entries.empty() || !(average > 0.0f))
        return 0;
    // The two samples left out of the average still count here: 10, 0, 40, 20 average 15, and
    // their distances give 83 percent.
    float sum = 0.0f;
    for (float entry : m_entries)
        sum += std::fabs(average - entry) * 100.0f / average;
    const float percent = sum / static_cast<float>(m_entries.size());
    // A sample far above a tiny average would not fit the result.
    if (!(percent < static_cast<float>(std::numeric_limits<std::uint32_t>::max())))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(percent);
}

bool CTransferSpeedHistory::isEnoughToCalculateDeviation() const
{
    return m_entries.size() >= 5;
}

void CTransferSpeedHistory::clear()
{
    m_entries.clear();
    m_lastIndex = 0;
}

} // namespace bm_transfers
