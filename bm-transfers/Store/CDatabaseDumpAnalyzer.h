#pragma once

#include "bm-transfers/Store/CChannelsDbInfo.h"
#include "bm-transfers/Store/CDbDownloadGroupInfoAggregator.h"
#include "bm-transfers/Store/CDownloadChannelsDbInfo.h"
#include "bm-transfers/Store/CDownloadFilesDbInfo.h"
#include "bm-transfers/Store/CFilesDbInfo.h"
#include "bm-transfers/Store/CGroupsDbInfo.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace bm_transfers
{

// Reads every stored row of one direction at start, drops (from memory and from the store) files
// whose group is gone and parts whose file is gone, and hands the rest to the group manager and the
// groups and files that restore themselves. The store is looked up at each load, so a store opened
// again by initialize() is the one read; a store that failed to open yields no rows. No lock: each
// direction is loaded, used and unloaded within one manager proxy's constructor.
class CDatabaseDumpAnalyzer
{
public:
    CDatabaseDumpAnalyzer();

    void loadUploadData();
    void unloadUploadData();
    void loadDownloadData();
    void unloadDownloadData();

    std::vector<CGroupsDbInfo::GroupInfo>& getUploadGroups();
    std::vector<CDbDownloadGroupInfoAggregator::GroupInfo>& getDownloadGroups();

    // Each empties the output, then appends copies of the loaded rows of that group or file in order.
    void getFilesForUploadGroup(int groupId, std::vector<CFilesDbInfo::FileInfo>& files);
    void getFilesForDownloadGroup(int groupId, std::vector<CDownloadFilesDbInfo::FileInfo>& files);
    void getChannelsForUploadFile(std::string& fileId, std::vector<CChannelsDbInfo::ChannelInfo>& channels);
    void getChannelsForDownloadFile(std::string& fileId, std::vector<CDownloadChannelsDbInfo::ChannelInfo>& channels);

private:
    // Positions of the loaded rows by group id or file id, in row order, built once the rows are
    // validated: a restore asks once per group and once per file, which must not scan every row each time.
    using RowsByGroup = std::unordered_map<int, std::vector<std::size_t>>;
    using RowsByFile = std::unordered_map<std::string, std::vector<std::size_t>>;

    std::vector<CGroupsDbInfo::GroupInfo> m_uploadGroups;
    std::vector<CFilesDbInfo::FileInfo> m_uploadFiles;
    std::vector<CChannelsDbInfo::ChannelInfo> m_uploadChannels;
    std::vector<CDbDownloadGroupInfoAggregator::GroupInfo> m_downloadGroups;
    std::vector<CDownloadFilesDbInfo::FileInfo> m_downloadFiles;
    std::vector<CDownloadChannelsDbInfo::ChannelInfo> m_downloadChannels;
    RowsByGroup m_uploadFilesByGroup;
    RowsByFile m_uploadChannelsByFile;
    RowsByGroup m_downloadFilesByGroup;
    RowsByFile m_downloadChannelsByFile;
};

} // namespace bm_transfers
