/*
 * Gives each store test its own folders and resets the library's process-wide objects before and
 * after it. SetUp only points the library at the new paths; a test opens the store itself when it
 * needs one. The raw helpers reach the same database file over a second connection, so a test can
 * damage or inspect rows without going through the store's classes.
 */
#pragma once

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Store/CStoreSecretSealer.h"
#include "shims/keychain/Keychain.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

namespace bremmel_store_test
{

// A store in a private application files folder, its secret store in a folder beside it (outside the
// application files), and the library log of the test in that folder.
class StoreFixture : public ::testing::Test
{
protected:
    // The database and log are shut down before the paths change, as they may still be open from
    // earlier use. The key is forgotten once the keychain folder has been switched, so that no key
    // from another folder is carried over.
    void SetUp() override
    {
        bm_transfers::CDatabase::uninitialize();
        bm_transfers::CLogger::uninitialize();
        keychain_shim::setStoreFolder(keychainDir());
        bm_transfers::CStoreSecretSealer::instance().forgetKey();
        const std::string app = appDir();
        // Both iterators must come from one string, hence the local copy. Characters are widened
        // one by one, which fits plain ASCII paths.
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(std::wstring(app.begin(), app.end()));
    }

    // Runs before m_dir is destroyed, so the database and log are closed while their folder still
    // exists.
    void TearDown() override
    {
        bm_transfers::CDatabase::uninitialize();
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
        keychain_shim::setStoreFolder("");
        bm_transfers::CStoreSecretSealer::instance().forgetKey();
    }

    std::string appDir() const { return m_dir.path() + "/app files"; }
    std::string keychainDir() const { return m_dir.path() + "/keychain"; }
    std::string dbPath() const { return appDir() + "/bm_transfers_v9.db"; }
    std::string logText() const { return bremmel_test::readFile(appDir() + "/bm_transfers.log"); }

    // Counts matches that do not overlap: "aa" occurs twice in "aaaa". The searched text must not
    // be empty, or the position would never advance.
    static std::size_t count(const std::string& text, const std::string& what)
    {
        std::size_t n = 0;
        for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
            ++n;
        return n;
    }

    // Runs SQL on a connection of the test's own, beside the store's.
    void rawExec(const std::string& sql) const
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath().c_str(), &db), SQLITE_OK);
        // Waits up to ten seconds for a lock held by the store's connection instead of failing at
        // once.
        sqlite3_busy_timeout(db, 10000);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        // The message is copied before SQLite's buffer is freed, and the result is asserted only
        // after the connection is closed.
        const std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }

    // The first column of every row of a query, as text.
    std::vector<std::string> rawColumn(const std::string& sql) const
    {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        // An empty result can mean no rows, or a database or query that could not be opened or
        // prepared.
        if (sqlite3_open(dbPath().c_str(), &db) != SQLITE_OK)
            return out;
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
        {
            while (sqlite3_step(st) == SQLITE_ROW)
            {
                // A NULL column becomes an empty string. The text is fetched first so that the
                // byte count refers to its UTF-8 form.
                const unsigned char* text = sqlite3_column_text(st, 0);
                out.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                                 static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
            }
        }
        // The statement has to be finalized first, as sqlite3_close refuses a connection with open
        // statements.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    bremmel_test::TempDir m_dir;
};

} // namespace bremmel_store_test
