/*
 * Drives a single progress bar from the reports of many transfer groups. Each report is stored
 * under its bucket id, and a finished group is dropped again. When no group is active, the
 * reporting one takes the bar; while the active group keeps transferring, reports of others are
 * only remembered. Once it stops, the stored groups are searched for one to show. All of this runs
 * under one mutex, and m_shownState remembers the state last given to the bar.
 */
#include "bm-mac/Bremmel-CEF/Bridge/GlobalTransferProgressReporter.h"

#include "bm-mac/Bremmel-CEF/Bridge/CNullPointerException.h"
#include "bm-mac/Bremmel-CEF/Native/IGlobalProgressBar.h"

#include <cmath>
#include <limits>

namespace bremmel
{

namespace
{

using GroupState = bm_transfers::CTransferManagerBase::GroupState;
using bm_transfers::CTransferManagerBase;

int barStateOf(CTransferManagerBase::GroupStatus status)
{
    switch (status)
    {
    case CTransferManagerBase::GROUP_STATUS_TRANSFERRING:
    case CTransferManagerBase::GROUP_STATUS_COMPLETED:
        return IGlobalProgressBar::Normal;
    case CTransferManagerBase::GROUP_STATUS_ERRORED:
        return IGlobalProgressBar::Error;
    case CTransferManagerBase::GROUP_STATUS_PAUSED:
        return IGlobalProgressBar::Pause;
    default:
        return 0;
    }
}

// The group's percentage as the bar takes it, truncated. A value the bar's type cannot hold (not a
// number, negative, beyond its range) would make the conversion undefined: it is clamped instead.
unsigned int barPercentOf(float percent)
{
    // NaN needs its own test, as it compares false with every number and would slip past the range
    // checks.
    if (std::isnan(percent) || percent <= 0.0f)
        return 0;
    // The bound, 4294967296 for a 32-bit unsigned int, is exact in a double, so anything below it
    // truncates to a value that fits: 99.9 becomes 99.
    const double value = percent;
    if (value >= static_cast<double>(std::numeric_limits<unsigned int>::max()) + 1.0)
        return std::numeric_limits<unsigned int>::max();
    return static_cast<unsigned int>(value);
}

bool isFinished(const GroupState& state)
{
    // Equal byte counts finish a group whatever its status, including one with 0 of 0 bytes.
    return state.status == CTransferManagerBase::GROUP_STATUS_COMPLETED || state.bytesTransferred == state.bytesTotal ||
           state.cancelled;
}

bool isTransferring(const GroupState& state)
{
    return state.status == CTransferManagerBase::GROUP_STATUS_TRANSFERRING;
}

} // namespace

GlobalTransferProgressReporter::GlobalTransferProgressReporter(IGlobalProgressBar* progressBar)
    : m_progressBar(progressBar)
{
    if (!m_progressBar)
        throw CNullPointerException("GlobalTransferProgressReporter", "pProgressBar");
}

GlobalTransferProgressReporter::~GlobalTransferProgressReporter() = default;

void GlobalTransferProgressReporter::onTransferProgress(const GroupState& state)
{
    // Held to the end, bar calls included, so a bar that called back into this method from the
    // same thread would lock the mutex twice.
    std::lock_guard<std::mutex> lock(m_lock);
    const std::string& bucket = state.bucketId;
    m_groups[bucket] = state;

    if (isFinished(state))
    {
        m_groups.erase(bucket);
        if (bucket == m_activeBucket)
            m_activeBucket.clear();
        // The last group is gone: the bar is hidden and the shown state goes back to 0, so the
        // finished report isn't drawn.
        if (m_groups.empty())
        {
            m_progressBar->setVisible(false);
            m_shownState = 0;
            return;
        }
    }

    if (m_activeBucket.empty())
    {
        m_activeBucket = bucket;
        m_progressBar->setVisible(true);
        m_progressBar->setState(IGlobalProgressBar::Normal);
        m_shownState = IGlobalProgressBar::Normal;
    }

    // The stored state is already up to date, so a later search sees this group's latest figures.
    if (bucket != m_activeBucket)
        return;

    if (isTransferring(state) && state.bytesTransferred != state.bytesTotal)
    {
        m_progressBar->setPercentCompleted(barPercentOf(state.percentTransferred));
        // The state is sent only when it differs from the one shown, for example when a group
        // resumes after a pause.
        if (m_shownState != IGlobalProgressBar::Normal)
        {
            m_progressBar->setState(IGlobalProgressBar::Normal);
            m_shownState = IGlobalProgressBar::Normal;
        }
        return;
    }

    // The active group stopped transferring: show the group that matters most now, the oldest one
    // still transferring, else the oldest one of all.
    m_activeBucket.clear();
    // Points into m_groups, so the map must not change until the last use below.
    const GroupState* chosen = nullptr;
    if (m_groups.size() == 1 && m_groups.begin()->first == bucket && isTransferring(m_groups.begin()->second))
        chosen = &m_groups.begin()->second;
    else
    {
        // Example: of groups started at 10 (paused), 20 and 30 (both transferring), the one from
        // 20 wins. If none were transferring, the second search would pick the one from 10. On
        // equal start times the lower bucket id stays, since the comparison is strict.
        for (const auto& entry : m_groups)
        {
            if (isTransferring(entry.second) && (!chosen || entry.second.startTime < chosen->startTime))
                chosen = &entry.second;
        }
        if (!chosen)
        {
            for (const auto& entry : m_groups)
            {
                if (!chosen || entry.second.startTime < chosen->startTime)
                    chosen = &entry.second;
            }
        }
    }
    if (chosen)
        m_activeBucket = chosen->bucketId;
    if (m_shownState == 0)
    {
        m_progressBar->setVisible(true);
        m_shownState = IGlobalProgressBar::Normal;
    }

    if (chosen)
    {
        const int barState = barStateOf(chosen->status);
        if (barState != m_shownState)
        {
            m_progressBar->setState(static_cast<IGlobalProgressBar::State>(barState));
            m_shownState = barState;
        }
        m_progressBar->setPercentCompleted(barPercentOf(chosen->percentTransferred));
        m_activeBucket.clear();
    }
}

} // namespace bremmel
