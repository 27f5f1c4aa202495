/*
 * Opens the transfer store, a SQLite file, and shares one session among its table accessors.
 * Opening deletes files of older names, checks the store file, creates the session and then builds
 * the accessors on it; closing runs the other way, accessors before session. The single instance
 * is made by initialize or by the first getInstance, and dropped by uninitialize or at process
 * exit. A failed open still leaves an instance, whose accessors are null, so callers must test
 * what the getters return.
 */
#include "bm-transfers/Store/CDatabase.h"

#include "bm-transfers/Foundation/AppFilesPath.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Store/CActiveChannelsDbInfo.h"
#include "bm-transfers/Store/CActiveFilesDbInfo.h"
#include "bm-transfers/Store/CChannelsDbInfo.h"
#include "bm-transfers/Store/CDbDownloadGroupInfoAggregator.h"
#include "bm-transfers/Store/CDbException.h"
#include "bm-transfers/Store/CDownloadChannelsDbInfo.h"
#include "bm-transfers/Store/CDownloadFilesDbInfo.h"
#include "bm-transfers/Store/CFilesDbInfo.h"
#include "bm-transfers/Store/CGroupsDbInfo.h"
#include "bm-transfers/Store/CStoreSecretSealer.h"
#include "bm-transfers/Store/DbQueryHelper.h"
#include "bm-transfers/Store/StoreTexts.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/SessionFactory.h>
#include <Poco/File.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace bm_transfers
{

std::unique_ptr<CDatabase> CDatabase::m_this;
const std::string CDatabase::m_dbFileName = "bm_transfers_v9.db";
const char* const CDatabase::m_oldDbFileNames[] = {"bm_transfers.db",    "bm_transfers_v2.db", "bm_transfers_v3.db",
                                                   "bm_transfers_v4.db", "bm_transfers_v5.db", "bm_transfers_v6.db",
                                                   "bm_transfers_v7.db", "bm_transfers_v8.db"};
// Must equal the number of names above, as removeOldDb uses it as its loop bound.
const int CDatabase::m_oldDbFileNamesCount = 8;
std::size_t CDatabase::m_loginTimeout = 60;

namespace
{

// The store still open at process exit is closed by an exit handler registered after Poco's session
// factory came to life, so that it runs while the factory (which the destructor unregisters from) is
// still there.
void closeAtExit()
{
    CDatabase::uninitialize();
}

void registerCloseAtExit()
{
    // Stays false when atexit refuses the handler, so the next call tries again; once true, the
    // handler is not registered twice.
    static bool registered = false;
    if (!registered)
        registered = std::atexit(closeAtExit) == 0;
}

// Poco retries a refused open for the whole login time-out, and a file that is no database opens
// without complaint; one look at the schema on a connection of our own tells both at once.
void checkStoreFile(const std::string& path, std::size_t busySeconds)
{
    sqlite3* db = nullptr;
    // A missing file is created here, so a first start passes the check: the schema query succeeds
    // with a count of 0.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    if (rc == SQLITE_OK)
    {
        // SQLite takes milliseconds in an int. The default 60 seconds gives 60000, and the cap of
        // 86400 seconds gives 86400000, which still fits.
        sqlite3_busy_timeout(db, static_cast<int>(std::min<std::size_t>(busySeconds, 86400) * 1000));
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    // Must be copied before the close, because the text belongs to the connection. The handle is
    // null when SQLite could not allocate one, and then the text comes from the code alone.
    const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A handle can exist even after a failed open and has to be closed too; closing null does
    // nothing.
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw CDbException(message);
}

} // namespace

CDatabase* CDatabase::getInstance()
{
    // Also reopens the store after uninitialize, so a late call brings a new instance to life.
    if (!m_this)
    {
        m_this.reset(new (std::nothrow) CDatabase());
        registerCloseAtExit();
    }
    return m_this.get();
}

void CDatabase::initialize()
{
    // The new store is opened while the old one still exists. After the swap this local holds the
    // old one and closes it on return, so pointers from an earlier getInstance become invalid.
    std::unique_ptr<CDatabase> fresh(new (std::nothrow) CDatabase());
    m_this.swap(fresh);
    registerCloseAtExit();
}

void CDatabase::uninitialize()
{
    m_this.reset();
}

void CDatabase::getDbFilePath(std::string& path, const std::string& fileName)
{
    std::string folder;
    getAppFilesPathHelper(folder);
    // Without a folder the bare name is used, which resolves against the working directory.
    path = folder.empty() ? fileName : folder + "/" + fileName;
}

void CDatabase::getDbFilePath(std::string& path)
{
    getDbFilePath(path, m_dbFileName);
}

const std::string& CDatabase::getDbFileName()
{
    return m_dbFileName;
}

// Read only while a store is being opened, so a change affects the next opening and not the
// current session.
void CDatabase::setLoginTimeout(std::size_t seconds)
{
    m_loginTimeout = seconds;
}

void CDatabase::removeOldDb()
{
    for (int i = 0; i < m_oldDbFileNamesCount; ++i)
    {
        // Inside the loop, so that one file that cannot be removed does not keep the others from
        // being tried.
        try
        {
            std::string path;
            getDbFilePath(path, m_oldDbFileNames[i]);
            Poco::File file(path);
            if (file.exists())
                file.remove(false);
        }
        catch (const std::exception& e)
        {
            BM_LOG_WARNING("Exception when removing old DB: " << e.what());
        }
    }
}

CDatabase::CDatabase()
{
    // The connector must be registered before the factory can create a SQLite session. An
    // exception at one step skips the rest: if the file check throws, no session exists and the
    // accessors remain null.
    try
    {
        Poco::Data::SQLite::Connector::registerConnector();
        std::string path;
        getDbFilePath(path);
        removeOldDb();
        // The key of sealed values is looked up again for the store being opened.
        CStoreSecretSealer::instance().forgetKey();

        checkStoreFile(path, m_loginTimeout);
        m_session.reset(new Poco::Data::Session(
            Poco::Data::SessionFactory::instance().create(Poco::Data::SQLite::Connector::KEY, path, m_loginTimeout)));
        // The connection is shared by all threads: it must carry its own mutex (serialized mode).
        if (!sqlite3_db_mutex(db_query_helper::connectionHandle(*m_session)))
            BM_LOG_ERROR("Database connection is not in serialized threading mode");

        // The nothrow form leaves a null accessor when memory runs out. A non-null one does not
        // prove that its table exists: CChannelsDbInfo, for one, logs a failed CREATE TABLE and is
        // constructed anyway.
        m_groupsInfo = new (std::nothrow) CGroupsDbInfo(*m_session);
        m_filesInfo = new (std::nothrow) CFilesDbInfo(*m_session);
        m_channelsInfo = new (std::nothrow) CChannelsDbInfo(*m_session);
        m_downloadChannelsInfo = new (std::nothrow) CDownloadChannelsDbInfo(*m_session);
        m_downloadGroupsInfo = new (std::nothrow) CDbDownloadGroupInfoAggregator(*m_session);
        m_downloadFilesInfo = new (std::nothrow) CDownloadFilesDbInfo(*m_session);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Unable to connect to database. Exception is: " << e.what());
    }
}

CDatabase::~CDatabase()
{
    // An exception leaving a destructor would end the process, so it stops here and the resets
    // below still run.
    try
    {
        Poco::Data::SQLite::Connector::unregisterConnector();
    }
    catch (const std::exception&)
    {}
    // Accessors go before the session, as they work on its connection. A SharedPtr still held
    // elsewhere keeps its accessor alive but must not be used afterwards: CChannelsDbInfo holds
    // just the raw handle.
    m_downloadFilesInfo.reset();
    m_downloadGroupsInfo.reset();
    m_downloadChannelsInfo.reset();
    m_channelsInfo.reset();
    m_filesInfo.reset();
    m_groupsInfo.reset();
    m_session.reset();
}

void CDatabase::checkStoredSecrets()
{
    // Does nothing when the store did not open.
    if (m_session)
        store_texts::checkStoredSecrets(db_query_helper::connectionHandle(*m_session));
}

// Like the five getters that follow, returns null when the open failed before this accessor was
// made.
Poco::SharedPtr<CGroupsDbInfo> CDatabase::getGroupsInfo()
{
    return m_groupsInfo;
}

Poco::SharedPtr<CFilesDbInfo> CDatabase::getFilesInfo()
{
    return m_filesInfo;
}

Poco::SharedPtr<CChannelsDbInfo> CDatabase::getChannelsInfo()
{
    return m_channelsInfo;
}

Poco::SharedPtr<CDownloadChannelsDbInfo> CDatabase::getDownloadChannelsInfo()
{
    return m_downloadChannelsInfo;
}

Poco::SharedPtr<CDbDownloadGroupInfoAggregator> CDatabase::getDownloadGroupsInfo()
{
    return m_downloadGroupsInfo;
}

Poco::SharedPtr<CDownloadFilesDbInfo> CDatabase::getDownloadFilesInfo()
{
    return m_downloadFilesInfo;
}

// Makes a new accessor on each call instead of keeping one. It refers to this object's session, so
// it must not be used after the store is closed.
Poco::SharedPtr<CActiveChannelsDbInfo> CDatabase::getActiveChannelsInfo()
{
    if (!m_session)
        return Poco::SharedPtr<CActiveChannelsDbInfo>();
    return Poco::SharedPtr<CActiveChannelsDbInfo>(new (std::nothrow) CActiveChannelsDbInfo(*m_session));
}

Poco::SharedPtr<CActiveFilesDbInfo> CDatabase::getActiveFilesInfo()
{
    if (!m_session)
        return Poco::SharedPtr<CActiveFilesDbInfo>();
    return Poco::SharedPtr<CActiveFilesDbInfo>(new (std::nothrow) CActiveFilesDbInfo(*m_session));
}

} // namespace bm_transfers
