#pragma once

#include <cstddef>
#include <set>
#include <string>

struct sqlite3;

namespace Poco
{
namespace Data
{
class Session;
}
} // namespace Poco

namespace bm_transfers
{

class CSqlQuery;

namespace db_query_helper
{

// The SQLite connection behind the store's session.
sqlite3* connectionHandle(Poco::Data::Session& session);

// Appends one placeholder per element, separated by ",", and binds the elements in the set's order.
// An empty set changes nothing.
void combineDbStringFromList(const std::set<std::string>& values, CSqlQuery& query);

// Runs "INSERT INTO <table> VALUES" followed by the tuples of `rows` (text and values as written by
// CSqlStatementCompiler, `columns` values per tuple) as one statement: all rows are stored or none.
// A list with more values than the connection binds at once is gathered in a temporary table first
// and moved over with one INSERT ... SELECT, which keeps the same outcome. Throws CDbException.
void insertRows(sqlite3* db, const std::string& table, std::size_t columns, const CSqlQuery& rows);

// "DELETE FROM <table> WHERE <column> IN (...)" for the values of the set, as one statement; nothing
// runs for an empty set. Throws CDbException.
void deleteWhereIn(sqlite3* db, const std::string& table, const std::string& column,
                   const std::set<std::string>& values);

} // namespace db_query_helper
} // namespace bm_transfers
