/*
 * Loads the group, file and part rows of one transfer direction into vectors, removes orphans, and
 * serves copies of the rest by owner id. Each load has a fixed order: clear, read groups, files
 * and parts, validate, then build the position indexes, because validation erases rows and would
 * shift positions recorded earlier. The templates in the unnamed namespace work for both
 * directions, with UploadDirection and DownloadDirection supplying what differs. The getters
 * answer from memory alone, so rows written to the store after a load do not show until the next
 * one.
 */
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Store/CDatabase.h"

#include <set>

namespace bm_transfers
{
namespace
{

// File id of a stored file row, whichever direction.
const std::string& fileIdOf(const CFilesDbInfo::FileInfo& file)
{
    return file.uid;
}

// Download rows call the field id where upload rows call it uid; the overload pair lets one
// template handle both.
const std::string& fileIdOf(const CDownloadFilesDbInfo::FileInfo& file)
{
    return file.id;
}

// Holds a reference to the id, not a copy, so the string must outlive its last use.
// extractZombieChannelsFromVector builds one functor per part row and calls it only before that
// row is erased.
class CUploadFileIdFindFunctor
{
public:
    explicit CUploadFileIdFindFunctor(const std::string& fileId) : m_fileId(fileId) {}
    bool operator()(const CFilesDbInfo::FileInfo& file) const { return file.uid == m_fileId; }

private:
    const std::string& m_fileId;
};

// The same test for download rows; the lifetime rule for the referenced id applies here too.
class CDownloadFileIdFindFunctor
{
public:
    explicit CDownloadFileIdFindFunctor(const std::string& fileId) : m_fileId(fileId) {}
    bool operator()(const CDownloadFilesDbInfo::FileInfo& file) const { return file.id == m_fileId; }

private:
    const std::string& m_fileId;
};

// Passed to validateDbData as a type: it gives the functor that matches a part to its file and the
// word put into log messages.
struct UploadDirection
{
    using FindFunctor = CUploadFileIdFindFunctor;
    static constexpr const char* name = "upload";
};

struct DownloadDirection
{
    using FindFunctor = CDownloadFileIdFindFunctor;
    static constexpr const char* name = "download";
};

// Removes from memory the file rows whose group id matches no group row; returns their ids.
template <class Group, class File>
std::set<std::string> extractZombieFilesFromVector(const std::vector<Group>& groups, std::vector<File>& files)
{
    // A set, so an id that occurs in several orphaned rows is returned, and later deleted, once.
    std::set<std::string> zombies;
    for (auto it = files.begin(); it != files.end();)
    {
        bool found = false;
        for (const Group& group : groups)
        {
            if (group.groupId == it->parentGroupId)
            {
                found = true;
                break;
            }
        }
        if (found)
        {
            ++it;
            continue;
        }
        // The row is logged and its id copied before the erase, after which the iterator stands
        // for another row.
        BM_LOG_WARNING("Found zombie file in DB. File id: " << fileIdOf(*it) << ". It belong to group "
                                                            << it->parentGroupId << " which does not exist");
        zombies.insert(fileIdOf(*it));
        // erase returns the position of the following row, so this branch must not advance as
        // well. With rows A, B, C and B orphaned, the iterator lands on C; a further step would
        // leave C unchecked.
        it = files.erase(it);
    }
    return zombies;
}

// Drops one file's parts from memory only; validateDbData deletes the table rows for the whole set
// of files in one call.
template <class Channel> void removeChannelsForFile(const std::string& fileId, std::vector<Channel>& channels)
{
    for (auto it = channels.begin(); it != channels.end();)
    {
        if (it->fileUid == fileId)
            it = channels.erase(it);
        else
            ++it;
    }
}

// Removes from memory the part rows whose file id matches no file row; returns their file ids.
template <class FindFunctor, class File, class Channel>
std::set<std::string> extractZombieChannelsFromVector(const std::vector<File>& files, std::vector<Channel>& channels)
{
    std::set<std::string> zombies;
    for (auto it = channels.begin(); it != channels.end();)
    {
        const FindFunctor matches(it->fileUid);
        bool found = false;
        for (const File& file : files)
        {
            if (matches(file))
            {
                found = true;
                break;
            }
        }
        if (found)
        {
            ++it;
            continue;
        }
        // Logged per part row: a lost file with four parts gives four messages but one id in the
        // set.
        BM_LOG_WARNING("Found zombie channel in DB. File id: " << it->fileUid);
        zombies.insert(it->fileUid);
        it = channels.erase(it);
    }
    return zombies;
}

// Works in two passes, files against groups and then parts against the remaining files. Suppose
// group 1 is stored, file a belongs to group 1, file b to group 7, and there are parts of a, b and
// c. The first pass removes b and its parts, the second removes the parts of c, and a stays with
// its parts. An empty table pointer limits the removal to memory.
template <class Direction, class Group, class File, class Channel, class FilesTable, class ChannelsTable>
void validateDbData(std::vector<Group>& groups, std::vector<File>& files, std::vector<Channel>& channels,
                    FilesTable& filesTable, ChannelsTable& channelsTable, bool readWhole)
{
    const std::string name = Direction::name;
    // Groups alone need no check: a group without files is kept.
    if (files.empty() && channels.empty())
    {
        BM_LOG_INFO("No " << name << " files and channels in DB, skipping " << name << " data validation");
        return;
    }
    // A row whose owner could not be read is no zombie: removing it would lose a stored transfer.
    if (!readWhole)
    {
        BM_LOG_WARNING("The " << name << " tables could not be read whole, skipping " << name << " data validation");
        return;
    }
    BM_LOG_INFO("Starting " << name << " data validation");

    std::set<std::string> zombieFiles = extractZombieFilesFromVector(groups, files);
    if (!zombieFiles.empty())
    {
        BM_LOG_INFO(zombieFiles.size() << " " << name << " files should be removed from DB");
        // Taking these parts out now keeps the second pass from reporting them as orphans and
        // deleting the same ids again.
        for (const std::string& fileId : zombieFiles)
            removeChannelsForFile(fileId, channels);
        if (filesTable)
            filesTable->remove(zombieFiles);
        if (channelsTable)
            channelsTable->remove(zombieFiles);
    }
    else
        BM_LOG_INFO("All " << name << " files in DB are valid");

    // The functor type is named explicitly because it appears in no parameter and cannot be
    // deduced.
    std::set<std::string> zombieChannels =
        extractZombieChannelsFromVector<typename Direction::FindFunctor>(files, channels);
    if (!zombieChannels.empty())
    {
        BM_LOG_WARNING(zombieChannels.size()
                       << " zombie file ids extracted from " << name << " channels DB table. Removing...");
        if (channelsTable)
            channelsTable->remove(zombieChannels);
    }
    else
        BM_LOG_INFO("No zombie " << name << " channels found");
}

// Positions of the rows by the key each row gives, in row order.
template <class Key, class Row, class KeyOf>
std::unordered_map<Key, std::vector<std::size_t>> indexRows(const std::vector<Row>& rows, KeyOf keyOf)
{
    // Rows with the keys 5, 7, 5 give 5 the positions 0 and 2, and 7 the position 1. The positions
    // hold only while the row vector is neither erased from nor reordered.
    std::unordered_map<Key, std::vector<std::size_t>> index;
    for (std::size_t i = 0; i < rows.size(); ++i)
        index[keyOf(rows[i])].push_back(i);
    return index;
}

// Copies of the rows the index lists under the key, in row order.
template <class Key, class Row>
void copyIndexedRows(const Key& key, const std::unordered_map<Key, std::vector<std::size_t>>& index,
                     const std::vector<Row>& loaded, std::vector<Row>& out)
{
    // Cleared before the lookup, so an unknown key leaves an empty result and not the rows of an
    // earlier call.
    out.clear();
    const auto found = index.find(key);
    if (found == index.end())
        return;
    out.reserve(found->second.size());
    for (const std::size_t position : found->second)
        out.push_back(loaded[position]);
}

} // namespace

CDatabaseDumpAnalyzer::CDatabaseDumpAnalyzer() = default;

void CDatabaseDumpAnalyzer::loadUploadData()
{
    // Rows of an earlier load must not mix in, also when a table pointer is empty and its vector
    // is not read into at all.
    unloadUploadData();
    CDatabase* database = CDatabase::getInstance();
    Poco::SharedPtr<CGroupsDbInfo> groupsTable;
    if (database)
        groupsTable = database->getGroupsInfo();
    Poco::SharedPtr<CFilesDbInfo> filesTable;
    if (database)
        filesTable = database->getFilesInfo();
    Poco::SharedPtr<CChannelsDbInfo> channelsTable;
    if (database)
        channelsTable = database->getChannelsInfo();
    // Without a store this stays true, which does no harm: files and parts are then empty and
    // validation returns early.
    bool readWhole = true;

    // The call stands to the left of the && so that it runs whatever happened before. With the
    // operands swapped, a failed read of the groups would leave the files and parts unread.
    if (groupsTable)
        readWhole = groupsTable->extractAll(m_uploadGroups) && readWhole;
    BM_LOG_INFO("Extracted " << m_uploadGroups.size() << " upload groups from DB");
    if (filesTable)
        readWhole = filesTable->extractAll(m_uploadFiles) && readWhole;
    BM_LOG_INFO("Extracted " << m_uploadFiles.size() << " upload files from DB");
    if (channelsTable)
        readWhole = channelsTable->extractAll(m_uploadChannels) && readWhole;
    BM_LOG_INFO("Extracted " << m_uploadChannels.size() << " upload channels from DB");

    validateDbData<UploadDirection>(m_uploadGroups, m_uploadFiles, m_uploadChannels, filesTable, channelsTable,
                                    readWhole);
    // The indexes are built even when validation was skipped, so after a partial read the kept
    // rows can still be looked up by owner id.
    m_uploadFilesByGroup =
        indexRows<int>(m_uploadFiles, [](const CFilesDbInfo::FileInfo& f) { return f.parentGroupId; });
    m_uploadChannelsByFile =
        indexRows<std::string>(m_uploadChannels, [](const CChannelsDbInfo::ChannelInfo& c) { return c.fileUid; });
}

// Rows and indexes must be emptied together: copyIndexedRows does not check positions, and an
// index left behind would point past the end of its vector.
void CDatabaseDumpAnalyzer::unloadUploadData()
{
    m_uploadGroups.clear();
    m_uploadFiles.clear();
    m_uploadChannels.clear();
    m_uploadFilesByGroup.clear();
    m_uploadChannelsByFile.clear();
}

void CDatabaseDumpAnalyzer::loadDownloadData()
{
    // The aggregator's extractAll appends without clearing, so a second load would otherwise hold
    // each group twice.
    unloadDownloadData();
    CDatabase* database = CDatabase::getInstance();
    Poco::SharedPtr<CDbDownloadGroupInfoAggregator> groupsTable;
    if (database)
        groupsTable = database->getDownloadGroupsInfo();
    Poco::SharedPtr<CDownloadFilesDbInfo> filesTable;
    if (database)
        filesTable = database->getDownloadFilesInfo();
    Poco::SharedPtr<CDownloadChannelsDbInfo> channelsTable;
    if (database)
        channelsTable = database->getDownloadChannelsInfo();
    bool readWhole = true;

    // The aggregator reads two tables and answers false when either fails, so unreadable group
    // parameters also cause validation to be skipped.
    if (groupsTable)
        readWhole = groupsTable->extractAll(m_downloadGroups) && readWhole;
    BM_LOG_INFO("Download Manager: Extracted " << m_downloadGroups.size() << " groups from DB");
    if (filesTable)
        readWhole = filesTable->extractAll(m_downloadFiles) && readWhole;
    BM_LOG_INFO("Download Manager: Extracted " << m_downloadFiles.size() << " files from DB");
    if (channelsTable)
        readWhole = channelsTable->extractAll(m_downloadChannels) && readWhole;
    BM_LOG_INFO("Download Manager: Extracted " << m_downloadChannels.size() << " channels from DB");

    validateDbData<DownloadDirection>(m_downloadGroups, m_downloadFiles, m_downloadChannels, filesTable, channelsTable,
                                      readWhole);
    m_downloadFilesByGroup =
        indexRows<int>(m_downloadFiles, [](const CDownloadFilesDbInfo::FileInfo& f) { return f.parentGroupId; });
    m_downloadChannelsByFile = indexRows<std::string>(
        m_downloadChannels, [](const CDownloadChannelsDbInfo::ChannelInfo& c) { return c.fileUid; });
}

void CDatabaseDumpAnalyzer::unloadDownloadData()
{
    m_downloadGroups.clear();
    m_downloadFiles.clear();
    m_downloadChannels.clear();
    m_downloadFilesByGroup.clear();
    m_downloadChannelsByFile.clear();
}

// Returns the loaded vector itself, which the next load or unload empties under the caller. No
// index refers to the groups, so changing this vector does not disturb the lookups.
std::vector<CGroupsDbInfo::GroupInfo>& CDatabaseDumpAnalyzer::getUploadGroups()
{
    return m_uploadGroups;
}

// A live reference, as for uploads. Copying a record out copies only the pointer to its
// parameters, so both records share one map.
std::vector<CDbDownloadGroupInfoAggregator::GroupInfo>& CDatabaseDumpAnalyzer::getDownloadGroups()
{
    return m_downloadGroups;
}

void CDatabaseDumpAnalyzer::getFilesForUploadGroup(int groupId, std::vector<CFilesDbInfo::FileInfo>& files)
{
    copyIndexedRows(groupId, m_uploadFilesByGroup, m_uploadFiles, files);
}

void CDatabaseDumpAnalyzer::getFilesForDownloadGroup(int groupId, std::vector<CDownloadFilesDbInfo::FileInfo>& files)
{
    copyIndexedRows(groupId, m_downloadFilesByGroup, m_downloadFiles, files);
}

// The id is only read, although the parameter is a non-const reference.
void CDatabaseDumpAnalyzer::getChannelsForUploadFile(std::string& fileId,
                                                     std::vector<CChannelsDbInfo::ChannelInfo>& channels)
{
    copyIndexedRows(fileId, m_uploadChannelsByFile, m_uploadChannels, channels);
}

void CDatabaseDumpAnalyzer::getChannelsForDownloadFile(std::string& fileId,
                                                       std::vector<CDownloadChannelsDbInfo::ChannelInfo>& channels)
{
    copyIndexedRows(fileId, m_downloadChannelsByFile, m_downloadChannels, channels);
}

} // namespace bm_transfers
