#include "bm-transfers/Store/StoreTexts.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Store/CSqlStatement.h"
#include "bm-transfers/Store/CStoreSecretSealer.h"

#include <Poco/Mutex.h>

#include <exception>
#include <map>
#include <vector>

namespace bm_transfers
{
namespace store_texts
{

namespace
{

// The tables whose unopenable values were already reported, with the key generation they were
// reported under. The mutex is a leaf lock: only the logger's is taken under it.
Poco::FastMutex reportedMutex;
std::map<std::string, unsigned> reportedTables;

// True the first time it is asked for a table under the current key.
bool firstReport(const std::string& table)
{
    const unsigned generation = CStoreSecretSealer::instance().keyGeneration();
    Poco::FastMutex::ScopedLock lock(reportedMutex);
    auto found = reportedTables.find(table);
    if (found != reportedTables.end() && found->second == generation)
        return false;
    reportedTables[table] = generation;
    return true;
}

struct SealedColumns
{
    const char* table;
    const char* select;
};

// Every column the store keeps sealed.
const SealedColumns kSealedColumns[] = {
    {"GroupsDictionary", "SELECT BucketToken FROM GroupsDictionary"},
    {"DownloadGroupsDictionary", "SELECT BucketToken FROM DownloadGroupsDictionary"},
    {"ChannelsDictionary",
     "SELECT Url FROM ChannelsDictionary UNION ALL SELECT HttpHeaderValue FROM ChannelsDictionary"},
    {"DownloadFilesDictionary", "SELECT DirectUrl FROM DownloadFilesDictionary"},
};

} // namespace

std::string openStoredSecret(const std::string& stored, const char* table)
{
    std::string plain;
    if (!CStoreSecretSealer::instance().open(stored, plain) && firstReport(table))
        BM_LOG_ERROR("Unable to open a sealed value of " << table << " table; it is read as empty");
    return plain;
}

void checkStoredSecrets(sqlite3* db)
{
    if (!db)
        return;
    CStoreSecretSealer& sealer = CStoreSecretSealer::instance();
    for (const SealedColumns& columns : kSealedColumns)
    {
        // Read first, opened after the statement is done: nothing is waited on under the connection's lock.
        std::vector<std::string> values;
        try
        {
            CSqlStatement st(db, columns.select);
            while (st.step())
            {
                std::string stored;
                st.read(0, stored);
                if (CStoreSecretSealer::isSealed(stored))
                    values.push_back(std::move(stored));
            }
        }
        catch (const std::exception& e)
        {
            BM_LOG_ERROR("Exception when checking the sealed values of " << columns.table << " table. " << e.what());
            continue;
        }
        std::size_t unopenable = 0;
        for (const std::string& stored : values)
        {
            std::string plain;
            if (!sealer.open(stored, plain))
                ++unopenable;
        }
        const std::size_t sealed = values.size();
        if (unopenable != 0 && firstReport(columns.table))
            BM_LOG_ERROR("Stored credentials of " << columns.table << " table cannot be opened with the key of the "
                                                  << "secret store (" << unopenable << " of " << sealed
                                                  << " sealed values); they are read as empty");
    }
}

} // namespace store_texts
} // namespace bm_transfers
