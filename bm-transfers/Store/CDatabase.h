#pragma once

#include <Poco/SharedPtr.h>

#include <cstddef>
#include <memory>
#include <string>

namespace Poco
{
namespace Data
{
class Session;
}
} // namespace Poco

namespace bm_transfers
{

class CActiveChannelsDbInfo;
class CActiveFilesDbInfo;
class CChannelsDbInfo;
class CDbDownloadGroupInfoAggregator;
class CDownloadChannelsDbInfo;
class CDownloadFilesDbInfo;
class CFilesDbInfo;
class CGroupsDbInfo;

// The transfer store: "bm_transfers_v9.db" in the application files folder, one SQLite connection in
// serialized mode shared by every thread, and one accessor per table. Files of older schema versions
// are deleted when the store opens. getInstance(), initialize() and uninitialize() take no lock: they
// run at library start-up and shutdown, while no transfer thread uses the store. The store must
// outlive every accessor pointer it hands out.
class CDatabase
{
public:
    static CDatabase* getInstance();
    // Opens a new store in place of the current one, which is deleted afterwards.
    static void initialize();
    static void uninitialize();

    static void getDbFilePath(std::string& path, const std::string& fileName);
    static void getDbFilePath(std::string& path);
    static const std::string& getDbFileName();
    static void removeOldDb();

    // Poco's login time-out in seconds, 60 unless changed; the check that the file is a database waits
    // as long for a store that another process holds locked. A file that SQLite refuses or that is no
    // database fails at once. Takes effect for the next store opened.
    static void setLoginTimeout(std::size_t seconds);

    // Each getter returns an empty pointer when the store could not be opened.
    Poco::SharedPtr<CGroupsDbInfo> getGroupsInfo();
    Poco::SharedPtr<CFilesDbInfo> getFilesInfo();
    Poco::SharedPtr<CChannelsDbInfo> getChannelsInfo();
    Poco::SharedPtr<CDownloadChannelsDbInfo> getDownloadChannelsInfo();
    Poco::SharedPtr<CDbDownloadGroupInfoAggregator> getDownloadGroupsInfo();
    Poco::SharedPtr<CDownloadFilesDbInfo> getDownloadFilesInfo();
    // A new accessor on each call.
    Poco::SharedPtr<CActiveChannelsDbInfo> getActiveChannelsInfo();
    Poco::SharedPtr<CActiveFilesDbInfo> getActiveFilesInfo();

    // Logs, once per table, that stored credentials cannot be opened with the current key (nothing
    // when the store did not open).
    void checkStoredSecrets();

    ~CDatabase();
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

private:
    CDatabase();

    static std::unique_ptr<CDatabase> m_this;
    static const std::string m_dbFileName;
    static const char* const m_oldDbFileNames[];
    static const int m_oldDbFileNamesCount;
    static std::size_t m_loginTimeout;

    std::unique_ptr<Poco::Data::Session> m_session;
    Poco::SharedPtr<CGroupsDbInfo> m_groupsInfo;
    Poco::SharedPtr<CFilesDbInfo> m_filesInfo;
    Poco::SharedPtr<CChannelsDbInfo> m_channelsInfo;
    Poco::SharedPtr<CDownloadChannelsDbInfo> m_downloadChannelsInfo;
    Poco::SharedPtr<CDbDownloadGroupInfoAggregator> m_downloadGroupsInfo;
    Poco::SharedPtr<CDownloadFilesDbInfo> m_downloadFilesInfo;
};

} // namespace bm_transfers
