/*
 * Owns one SQLite statement from prepare to finalize and keeps the connection's mutex locked for
 * that whole time. The usual order is construct, bind, step, read, and reset before another run.
 * SQLite result codes that mean failure become CDbException carrying the connection's error text,
 * which still belongs to this statement because no other thread can use the locked connection in
 * between.
 */
#include "bm-transfers/Store/CSqlStatement.h"

#include "bm-transfers/Store/CDbException.h"

#include <sqlite3.h>

namespace bm_transfers
{

// A null connection gives a null mutex, and so does SQLite when built or opened without serialized
// threading; both ends then skip locking.
CDbConnectionLock::CDbConnectionLock(sqlite3* db) : m_mutex(db ? sqlite3_db_mutex(db) : nullptr)
{
    if (m_mutex)
        sqlite3_mutex_enter(m_mutex);
}

CDbConnectionLock::~CDbConnectionLock()
{
    if (m_mutex)
        sqlite3_mutex_leave(m_mutex);
}

// m_lock is declared first, so it is taken before the prepare and released after the destructor
// body has finalized the statement.
CSqlStatement::CSqlStatement(sqlite3* db, const std::string& sql) : m_lock(db), m_db(db)
{
    if (!db)
        throw CDbException("No database connection");
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK)
    {
        // The text is copied before finalize, which may change it. The destructor does not run
        // when a constructor throws, so the statement is finalized here.
        const std::string message = sqlite3_errmsg(db);
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw CDbException(message);
    }
    // Blank or comment-only SQL prepares with SQLITE_OK but yields no statement.
    if (!m_stmt)
        throw CDbException("Empty statement");
}

CSqlStatement::~CSqlStatement()
{
    sqlite3_finalize(m_stmt);
}

void CSqlStatement::check(int rc) const
{
    if (rc != SQLITE_OK)
        throw CDbException(sqlite3_errmsg(m_db));
}

CSqlStatement& CSqlStatement::bind(int pos, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away before
    // step().
    check(sqlite3_bind_text64(m_stmt, pos, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

CSqlStatement& CSqlStatement::bind(int pos, std::int64_t value)
{
    check(sqlite3_bind_int64(m_stmt, pos, static_cast<sqlite3_int64>(value)));
    return *this;
}

CSqlStatement& CSqlStatement::bindUnsigned(int pos, std::uint64_t value)
{
    // For example, 18446744073709551615 is stored as -1 and the unsigned reader casts it back.
    return bind(pos, static_cast<std::int64_t>(value));
}

CSqlStatement& CSqlStatement::bindBool(int pos, bool value)
{
    return bind(pos, static_cast<std::int64_t>(value ? 1 : 0));
}

bool CSqlStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw CDbException(sqlite3_errmsg(m_db));
}

void CSqlStatement::execute()
{
    while (step())
    {}
}

void CSqlStatement::reset()
{
    sqlite3_reset(m_stmt);
    // A reset alone keeps the old values; after clearing, unbound placeholders are NULL.
    sqlite3_clear_bindings(m_stmt);
}

int CSqlStatement::columnCount() const
{
    return sqlite3_column_count(m_stmt);
}

bool CSqlStatement::isNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

void CSqlStatement::read(int column, std::string& out) const
{
    if (isNull(column))
        return;
    // The text is fetched before the length, since fetching may convert the value and change its
    // byte count.
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    const int length = sqlite3_column_bytes(m_stmt, column);
    if (text)
        out.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    else
        out.clear();
}

void CSqlStatement::read(int column, std::int64_t& out) const
{
    if (!isNull(column))
        out = static_cast<std::int64_t>(sqlite3_column_int64(m_stmt, column));
}

void CSqlStatement::read(int column, std::uint64_t& out) const
{
    if (!isNull(column))
        out = static_cast<std::uint64_t>(sqlite3_column_int64(m_stmt, column));
}

void CSqlStatement::read(int column, std::int32_t& out) const
{
    if (!isNull(column))
        out = static_cast<std::int32_t>(sqlite3_column_int64(m_stmt, column));
}

void CSqlStatement::read(int column, std::uint32_t& out) const
{
    if (!isNull(column))
        out = static_cast<std::uint32_t>(sqlite3_column_int64(m_stmt, column));
}

void CSqlStatement::read(int column, bool& out) const
{
    if (!isNull(column))
        out = sqlite3_column_int64(m_stmt, column) != 0;
}

} // namespace bm_transfers
