#pragma once

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_mutex;

namespace bm_transfers
{

// Holds the connection's own (recursive) mutex. The store's one connection is shared by all threads;
// holding it from prepare to finalize keeps one statement's steps, error text and change count
// together. It is the innermost lock of the store: nothing waits on another lock while holding it.
class CDbConnectionLock
{
public:
    explicit CDbConnectionLock(sqlite3* db);
    ~CDbConnectionLock();
    CDbConnectionLock(const CDbConnectionLock&) = delete;
    CDbConnectionLock& operator=(const CDbConnectionLock&) = delete;

private:
    sqlite3_mutex* m_mutex;
};

// One prepared statement on the store's connection. Every value reaches SQLite through bind();
// positions count from 1 in the order of the placeholders. Unsigned 64-bit values travel as their
// bit pattern in SQLite's signed 64-bit integers and read back unchanged. Failures throw CDbException.
class CSqlStatement
{
public:
    CSqlStatement(sqlite3* db, const std::string& sql);
    ~CSqlStatement();
    CSqlStatement(const CSqlStatement&) = delete;
    CSqlStatement& operator=(const CSqlStatement&) = delete;

    CSqlStatement& bind(int pos, const std::string& value);
    CSqlStatement& bind(int pos, std::int64_t value);
    CSqlStatement& bindUnsigned(int pos, std::uint64_t value);
    CSqlStatement& bindBool(int pos, bool value);

    // Runs to the next row; false when the statement is done.
    bool step();
    // Runs the statement to its end, ignoring rows.
    void execute();
    // Makes the statement ready to run again with new bindings.
    void reset();

    int columnCount() const;
    bool isNull(int column) const;
    // Column readers leave `out` unchanged for a NULL column. Text keeps embedded NUL bytes.
    void read(int column, std::string& out) const;
    void read(int column, std::int64_t& out) const;
    void read(int column, std::uint64_t& out) const;
    void read(int column, std::int32_t& out) const;
    void read(int column, std::uint32_t& out) const;
    void read(int column, bool& out) const;

private:
    void check(int rc) const;

    CDbConnectionLock m_lock;
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Row handler of a stored record: binds a whole row in the table's column order and reads one back.
// Each table's accessor specialises it for its record:
//   static void bind(CSqlStatement&, int firstPos, const T&);
//   static void extract(const CSqlStatement&, T&);
template <class T> struct CRowTypeHandler;

} // namespace bm_transfers
