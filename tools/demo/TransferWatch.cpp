/*
 * Keeps the last state reported for each file and group, and turns those states into progress
 * lines on a stream. The callback objects forward reports to onFile() and onGroup(), which copy
 * the numbers into maps under m_mutex and return without drawing. A later draw() reads the maps
 * and writes lines, either over the previous ones or as a log of changes. A file gets a line only
 * once name() has registered it, while a group gets one from its first report. finish() closes a
 * phase: it draws once more and then clears the drawing state, but the recorded states stay
 * readable through file(), files() and groups().
 */
#include "tools/demo/TransferWatch.h"

#include <algorithm>
#include <cstdio>

namespace bremmel_demo
{

using bm_transfers::CTransferManagerBase;

void CUploadManagerCallback::onGroupStateChanged(bm_transfers::CUploadManager::GroupState& state)
{
    m_watch.onGroup(TransferWatch::UPLOAD, state);
}

void CUploadManagerCallback::onFileStateChanged(CTransferManagerBase::FileState& state)
{
    m_watch.onFile(TransferWatch::UPLOAD, state);
}

void CDownloadManagerCallback::onGroupStateChanged(bm_transfers::CDownloadManager::GroupState& state)
{
    m_watch.onGroup(TransferWatch::DOWNLOAD, state);
}

void CDownloadManagerCallback::onFileStateChanged(CTransferManagerBase::FileState& state)
{
    m_watch.onFile(TransferWatch::DOWNLOAD, state);
}

// The callbacks only store the reference to this object, so passing it before construction is
// complete does no harm. The mutex member makes the watch uncopyable, which keeps those references
// pointing at the right object.
TransferWatch::TransferWatch(std::ostream& out, bool live, bool silent)
    : m_out(out), m_live(live), m_silent(silent), m_uploadCallback(*this), m_downloadCallback(*this)
{}

// Registering the same id again replaces the shown text. Upload and download ids are kept apart by
// the direction in the key.
void TransferWatch::name(Direction direction, const std::string& fileId, const std::string& shown)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names[{direction, fileId}] = shown;
}

// The pointer leads to a member, so the watch has to outlive its use by a manager.
CUploadManagerCallback* TransferWatch::uploadCallback()
{
    return &m_uploadCallback;
}

CDownloadManagerCallback* TransferWatch::downloadCallback()
{
    return &m_downloadCallback;
}

// operator[] creates the entry on the first report, and later reports overwrite it, so no history
// is kept.
void TransferWatch::onFile(Direction direction, const CTransferManagerBase::FileState& state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Line& line = m_files[{direction, state.fileId}];
    line.status = state.status;
    line.bytes = state.bytesTransferred;
    line.total = state.bytesTotal;
    line.bytesPerSecond = state.bytesTransferredPerSecond;
    line.etaMs = state.estimatedEta;
    line.percent = state.percentTransferred;
    line.seen = true;
}

void TransferWatch::onGroup(Direction direction, const CTransferManagerBase::GroupState& state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Line& line = m_groups[{direction, state.id}];
    line.status = state.status;
    line.bytes = state.bytesTransferred;
    line.total = state.bytesTotal;
    line.bytesPerSecond = state.bytesTransferredPerSecond;
    line.etaMs = state.estimatedEta;
    line.percent = state.percentTransferred;
    line.seen = true;
    // Written under the same lock as the group's line, so renderGroup() finds a bucket for any
    // group that draw() hands it.
    m_groupBuckets[{direction, state.id}] = state.bucketId;
}

// An id without a report yields a default Line, which the caller can tell from a real one by seen
// being false.
TransferWatch::Line TransferWatch::file(Direction direction, const std::string& fileId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_files.find({direction, fileId});
    return it == m_files.end() ? Line() : it->second;
}

std::map<std::string, TransferWatch::Line> TransferWatch::files(Direction direction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<std::string, Line> result;
    for (const auto& entry : m_files)
    {
        if (entry.first.first == direction)
            result[entry.first.second] = entry.second;
    }
    return result;
}

std::map<std::uint32_t, std::uint32_t> TransferWatch::groups(Direction direction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::map<std::uint32_t, std::uint32_t> result;
    for (const auto& entry : m_groups)
    {
        if (entry.first.first == direction)
            result[entry.first.second] = entry.second.status;
    }
    return result;
}

// The unit is chosen before rounding: 1536 gives "1.5 KiB", while 1048575 is still below the MiB
// limit and gives "1024.0 KiB".
std::string TransferWatch::bytesText(std::uint64_t bytes)
{
    char text[32];
    if (bytes >= 1024ULL * 1024 * 1024)
        std::snprintf(text, sizeof(text), "%.1f GiB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
    else if (bytes >= 1024ULL * 1024)
        std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024));
    else if (bytes >= 1024)
        std::snprintf(text, sizeof(text), "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof(text), "%llu B", static_cast<unsigned long long>(bytes));
    return text;
}

std::string TransferWatch::etaText(std::uint64_t ms)
{
    // Rounds up, so that time left does not show as zero: 1 ms gives "0:01" and 61500 ms gives 62
    // seconds, "1:02".
    const std::uint64_t seconds = (ms + 999) / 1000;
    char text[32];
    std::snprintf(text, sizeof(text), "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

std::string TransferWatch::renderLine(int direction, const std::string& shown, const char* status, const Line& line)
{
    char text[256];
    // "%-28.28s" both pads and cuts the name to 28 bytes, which keeps the columns aligned. The
    // temporary strings behind c_str() live until the end of this full expression, so they are
    // valid while snprintf reads them.
    std::snprintf(
        text, sizeof(text), "%-8s %-28.28s %-12s %6.1f%% %12s/s  ETA %s", direction == UPLOAD ? "upload" : "download",
        shown.c_str(), status, static_cast<double>(line.percent), bytesText(line.bytesPerSecond).c_str(),
        line.status == CTransferManagerBase::FILE_STATUS_TRANSFERRING && line.seen ? etaText(line.etaMs).c_str() : "-");
    return text;
}

// Reads m_names without locking, so the caller must hold m_mutex, as draw() does. Locking here as
// well would deadlock, since std::mutex is not recursive.
std::string TransferWatch::render(const Key& key, const Line& line)
{
    auto name = m_names.find(key);
    const std::string shown = "  " + (name == m_names.end() ? key.second : name->second);
    return renderLine(key.first, shown, line.seen ? CTransferManagerBase::fileStatusText(line.status) : "QUEUED", line);
}

std::string TransferWatch::renderGroup(const std::pair<int, std::uint32_t>& key, const Line& line)
{
    // Works on a copy because renderLine() decides on the ETA by comparing with the file status
    // numbers. The label still comes from the untouched status in line.
    Line shown = line;
    // A group's status numbers differ from a file's: only a transferring group has time left.
    shown.status = line.status == CTransferManagerBase::GROUP_STATUS_TRANSFERRING
                       ? static_cast<std::uint32_t>(CTransferManagerBase::FILE_STATUS_TRANSFERRING)
                       : static_cast<std::uint32_t>(CTransferManagerBase::FILE_STATUS_COMPLETED);
    return renderLine(key.first, "group " + std::to_string(key.second) + " (" + m_groupBuckets[key] + ")",
                      CTransferManagerBase::groupStatusText(line.status), shown);
}

void TransferWatch::draw()
{
    if (m_silent)
        return;
    // Lines are collected under the lock and written after it is released, so a slow stream does
    // not hold up the managers' callbacks.
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // New names go to the end of m_order, so file lines already on screen keep their order.
        // Names added between two draws follow the map's key order.
        for (const auto& entry : m_names)
        {
            if (std::find(m_order.begin(), m_order.end(), entry.first) == m_order.end())
                m_order.push_back(entry.first);
        }
        for (const auto& group : m_groups)
        {
            if (std::find(m_doneGroups.begin(), m_doneGroups.end(), group.first) != m_doneGroups.end())
                continue;
            // Groups and files share m_printed. The leading line feed keeps group 7 apart from a
            // file whose id is "7".
            const Key key{group.first.first, "\n" + std::to_string(group.first.second)};
            if (m_live)
            {
                lines.push_back(renderGroup(group.first, group.second));
                continue;
            }
            // The cast drops the fraction, so 49.9 percent falls in quarter 1 and 50 in quarter 2.
            // A line is due when either the status or the quarter differs from the last printed
            // pair.
            const std::pair<std::uint32_t, int> now{group.second.status,
                                                    static_cast<int>(group.second.percent / 25.0f)};
            auto printed = m_printed.find(key);
            if (printed == m_printed.end() || printed->second != now)
            {
                m_printed[key] = now;
                lines.push_back(renderGroup(group.first, group.second));
            }
        }
        for (const Key& key : m_order)
        {
            auto it = m_files.find(key);
            const Line line = it == m_files.end() ? Line() : it->second;
            if (m_live)
            {
                lines.push_back(render(key, line));
                continue;
            }
            // Off a terminal: one line per change of state or quarter of progress.
            const std::pair<std::uint32_t, int> now{line.seen ? line.status : 99u,
                                                    static_cast<int>(line.percent / 25.0f)};
            auto printed = m_printed.find(key);
            // A named file without a report prints nothing here, whereas live mode shows it as
            // QUEUED.
            if (line.seen && (printed == m_printed.end() || printed->second != now))
            {
                m_printed[key] = now;
                lines.push_back(render(key, line));
            }
        }
    }
    if (m_live)
    {
        // Moves the cursor up over the lines of the previous draw. The test matters because
        // terminals take a count of 0 as 1, which would overwrite the line above.
        if (m_drawn > 0)
            m_out << "\x1b[" << m_drawn << "A";
        for (const std::string& line : lines)
            m_out << "\r\x1b[2K" << line << "\n";
        m_drawn = lines.size();
    }
    else
    {
        for (const std::string& line : lines)
            m_out << line << "\n";
    }
    m_out.flush();
}

void TransferWatch::finish()
{
    // Must come before the lock, since draw() takes the same mutex. It also puts the final states
    // on screen before the lists are cleared.
    draw();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_order.clear();
    m_printed.clear();
    // Groups stay in m_groups for groups() to report, so draw() needs this list to leave them out
    // from now on.
    for (const auto& group : m_groups)
        m_doneGroups.push_back(group.first);
    // m_order is refilled from m_names, so both have to be emptied, or the old files would return
    // at the next draw.
    m_names.clear();
    m_drawn = 0;
}

} // namespace bremmel_demo
