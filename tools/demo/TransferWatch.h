#pragma once

#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Managers/CUploadManager.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace bremmel_demo
{

class TransferWatch;

// The upload manager's subscriber, handing every state to the watch.
class CUploadManagerCallback : public bm_transfers::CUploadManager::ICallback
{
public:
    explicit CUploadManagerCallback(TransferWatch& watch) : m_watch(watch) {}
    void onGroupStateChanged(bm_transfers::CUploadManager::GroupState& state) override;
    void onFileStateChanged(bm_transfers::CTransferManagerBase::FileState& state) override;

private:
    TransferWatch& m_watch;
};

// The download manager's subscriber, handing every state to the watch.
class CDownloadManagerCallback : public bm_transfers::CDownloadManager::ICallback
{
public:
    explicit CDownloadManagerCallback(TransferWatch& watch) : m_watch(watch) {}
    void onGroupStateChanged(bm_transfers::CDownloadManager::GroupState& state) override;
    void onFileStateChanged(bm_transfers::CTransferManagerBase::FileState& state) override;

private:
    TransferWatch& m_watch;
};

// What the demo knows of the transfers: the last state the managers reported of every group and file,
// and on the terminal one line per group and one per file. The managers call in on their own threads with a group's
// lock held, so the callbacks only copy under m_mutex; drawing happens on the main thread.
class TransferWatch
{
public:
    enum Direction
    {
        UPLOAD = 0,
        DOWNLOAD = 1
    };

    struct Line
    {
        std::uint32_t status = 0;
        std::uint64_t bytes = 0;
        std::uint64_t total = 0;
        std::uint64_t bytesPerSecond = 0;
        std::uint64_t etaMs = 0;
        float percent = 0.0f;
        bool seen = false;
    };

    // live: redraw the lines in place (a terminal); otherwise print a line when a file's state or
    // quarter of progress changes; silent: draw nothing.
    TransferWatch(std::ostream& out, bool live, bool silent = false);

    // The name shown for a file id.
    void name(Direction direction, const std::string& fileId, const std::string& shown);

    CUploadManagerCallback* uploadCallback();
    CDownloadManagerCallback* downloadCallback();

    Line file(Direction direction, const std::string& fileId);
    // The last reported state of every file of that direction, by id.
    std::map<std::string, Line> files(Direction direction);
    // The groups' last reported status by id.
    std::map<std::uint32_t, std::uint32_t> groups(Direction direction);

    // Draws (or prints) what changed since the last call.
    void draw();
    // Ends the live lines, so that what is printed next goes below them.
    void finish();

    static std::string bytesText(std::uint64_t bytes);
    static std::string etaText(std::uint64_t ms);

private:
    friend class CUploadManagerCallback;
    friend class CDownloadManagerCallback;
    using Key = std::pair<int, std::string>;

    void onFile(Direction direction, const bm_transfers::CTransferManagerBase::FileState& state);
    void onGroup(Direction direction, const bm_transfers::CTransferManagerBase::GroupState& state);
    std::string render(const Key& key, const Line& line);
    std::string renderGroup(const std::pair<int, std::uint32_t>& key, const Line& line);
    static std::string renderLine(int direction, const std::string& shown, const char* status, const Line& line);

    std::ostream& m_out;
    bool m_live;
    bool m_silent;
    std::mutex m_mutex;
    std::map<Key, Line> m_files;
    std::map<Key, std::string> m_names;
    std::map<std::pair<int, std::uint32_t>, Line> m_groups;
    std::map<std::pair<int, std::uint32_t>, std::string> m_groupBuckets;
    // Drawing state, main thread only.
    std::vector<Key> m_order;
    std::size_t m_drawn = 0;
    std::map<Key, std::pair<std::uint32_t, int>> m_printed;
    // Groups of earlier phases, no longer drawn.
    std::vector<std::pair<int, std::uint32_t>> m_doneGroups;
    CUploadManagerCallback m_uploadCallback;
    CDownloadManagerCallback m_downloadCallback;
};

} // namespace bremmel_demo
