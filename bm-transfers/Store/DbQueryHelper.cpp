/*
 * Runs inserts and deletes whose value lists may exceed the number of parameters SQLite binds in
 * one statement. A list within the limit goes out as a single statement. A longer one is written
 * in chunks to a temporary table, and then one statement applies it to the real table, so a
 * failure partway through the chunks leaves that table untouched. Table and column names are
 * placed in the SQL as given, and only values are bound.
 */
#include "bm-transfers/Store/DbQueryHelper.h"

#include "bm-transfers/Store/CSqlQuery.h"
#include "bm-transfers/Store/CSqlStatement.h"

#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Data/Session.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>

namespace bm_transfers
{
namespace db_query_helper
{
namespace
{

// Gives each staging table its own name across all threads and connections of the process.
std::atomic<unsigned long> stagingCounter{0};

std::size_t boundValueLimit(sqlite3* db)
{
    // A new limit of -1 asks for the current one without changing it.
    const int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    return limit > 0 ? static_cast<std::size_t>(limit) : 999;
}

std::string tupleText(std::size_t columns)
{
    std::string text = "(";
    for (std::size_t i = 0; i < columns; ++i)
        text += i ? ",?" : "?";
    return text + ")";
}

// A temporary table private to one call, dropped when the call ends however it ends.
class CStagingTable
{
public:
    explicit CStagingTable(sqlite3* db) : m_db(db), m_name("temp.bm_staging_" + std::to_string(++stagingCounter)) {}
    // Errors are swallowed because a destructor may run while another exception unwinds, and a
    // second one would end the program.
    ~CStagingTable()
    {
        if (!m_created)
            return;
        try
        {
            CSqlStatement(m_db, "DROP TABLE IF EXISTS " + m_name).execute();
        }
        catch (const std::exception&)
        {}
    }
    void create(const std::string& definition)
    {
        CSqlStatement(m_db, "CREATE TABLE " + m_name + " " + definition).execute();
        // Set only after the CREATE succeeded, so a failed one leads to no DROP.
        m_created = true;
    }
    const std::string& name() const { return m_name; }

private:
    sqlite3* m_db;
    std::string m_name;
    bool m_created = false;
};

// Stores `values` (`columns` per row) into `table` in statements that each bind at most the limit.
void insertInChunks(sqlite3* db, const std::string& table, std::size_t columns,
                    const std::vector<CSqlQuery::Value>& values, std::size_t limit)
{
    // With a limit of 999 and 7 columns, each chunk has 142 rows and 994 values. The minimum of 1
    // keeps the loop moving forward; `columns` must not be 0.
    const std::size_t rowsPerChunk = std::max<std::size_t>(1, limit / columns);
    const std::size_t rowCount = values.size() / columns;
    for (std::size_t first = 0; first < rowCount; first += rowsPerChunk)
    {
        const std::size_t rows = std::min(rowsPerChunk, rowCount - first);
        CSqlQuery chunk("INSERT INTO " + table + " VALUES");
        const std::string tuple = tupleText(columns);
        for (std::size_t r = 0; r < rows; ++r)
            chunk.append(r ? "," + tuple : tuple);
        // Values lie row after row: with 7 columns, the chunk starting at row 142 begins at index
        // 994.
        for (std::size_t i = first * columns; i < (first + rows) * columns; ++i)
        {
            if (const std::int64_t* number = std::get_if<std::int64_t>(&values[i]))
                chunk.addValue(*number);
            else
                chunk.addValue(std::get<std::string>(values[i]));
        }
        chunk.execute(db);
    }
}

} // namespace

sqlite3* connectionHandle(Poco::Data::Session& session)
{
    return Poco::Data::SQLite::Utility::dbHandle(session);
}

void combineDbStringFromList(const std::set<std::string>& values, CSqlQuery& query)
{
    bool first = true;
    for (const std::string& value : values)
    {
        query.append(first ? "?" : ",?");
        query.addValue(value);
        first = false;
    }
}

void insertRows(sqlite3* db, const std::string& table, std::size_t columns, const CSqlQuery& rows)
{
    const std::size_t limit = boundValueLimit(db);
    // The zero test comes first and protects the remainder from division by zero. A list that does
    // not divide into whole rows is also sent directly, leaving SQLite to judge the caller's text.
    if (columns == 0 || rows.values().size() <= limit || rows.values().size() % columns != 0)
    {
        CSqlQuery insert("INSERT INTO " + table + " VALUES" + rows.text());
        for (const CSqlQuery::Value& value : rows.values())
        {
            if (const std::int64_t* number = std::get_if<std::int64_t>(&value))
                insert.addValue(*number);
            else
                insert.addValue(std::get<std::string>(value));
        }
        insert.execute(db);
        return;
    }

    // The mutex is recursive, so the statements below can lock it again while other threads stay
    // out of the whole sequence. Declared before the staging table, it is released after the drop.
    CDbConnectionLock lock(db);
    CStagingTable staging(db);
    // WHERE 0 copies the column names and order but no rows, which lets SELECT * line up with the
    // target.
    staging.create("AS SELECT * FROM main." + table + " WHERE 0");
    insertInChunks(db, staging.name(), columns, rows.values(), limit);
    CSqlStatement(db, "INSERT INTO main." + table + " SELECT * FROM " + staging.name()).execute();
}

void deleteWhereIn(sqlite3* db, const std::string& table, const std::string& column,
                   const std::set<std::string>& values)
{
    if (values.empty())
        return;
    const std::size_t limit = boundValueLimit(db);
    if (values.size() <= limit)
    {
        CSqlQuery query("DELETE FROM " + table + " WHERE " + column + " IN (");
        combineDbStringFromList(values, query);
        query.append(")");
        query.execute(db);
        return;
    }

    CDbConnectionLock lock(db);
    CStagingTable staging(db);
    staging.create("(v)");
    // The set has already removed duplicates, so each value is staged once.
    std::vector<CSqlQuery::Value> list(values.begin(), values.end());
    insertInChunks(db, staging.name(), 1, list, limit);
    CSqlStatement(db, "DELETE FROM main." + table + " WHERE " + column + " IN (SELECT v FROM " + staging.name() + ")")
        .execute();
}

} // namespace db_query_helper
} // namespace bm_transfers
