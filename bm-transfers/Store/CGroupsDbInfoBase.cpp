/*
 * Runs the row operations common to the group tables: deleting a group and setting one of its
 * columns. The table name comes from the derived class, which also creates the table, and the
 * setters all go through updateColumn.
 */
#include "bm-transfers/Store/CGroupsDbInfoBase.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Store/CSqlStatement.h"

namespace bm_transfers
{

CGroupsDbInfoBase::CGroupsDbInfoBase(sqlite3* db, const std::string& tableName) : m_db(db), m_tableName(tableName) {}

void CGroupsDbInfoBase::remove(int groupId)
{
    try
    {
        CSqlStatement st(m_db, "DELETE FROM " + m_tableName + " WHERE GroupId=:gi");
        st.bind(1, static_cast<std::int64_t>(groupId));
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to delete from " << m_tableName << " table. " << e.what());
    }
}

void CGroupsDbInfoBase::setPaused(int groupId, bool paused)
{
    updateColumn(groupId, "Paused=:pa", paused ? 1 : 0, "update paused");
}

void CGroupsDbInfoBase::setRetryCount(int groupId, unsigned int count)
{
    updateColumn(groupId, "RetryCount=:rc", static_cast<std::int64_t>(count), "update RetryCount");
}

// Table name and assignment become part of the SQL text, so they must be fixed program text; value
// and id are bound. setPaused(7, true) binds 1 as the first parameter and 7 as the second.
void CGroupsDbInfoBase::updateColumn(int groupId, const char* assignment, std::int64_t value, const char* what)
{
    try
    {
        CSqlStatement st(m_db, "UPDATE " + m_tableName + " SET " + assignment + " WHERE GroupId=:gi");
        st.bind(1, value);
        st.bind(2, static_cast<std::int64_t>(groupId));
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to " << what << " field in " << m_tableName << " table. " << e.what());
    }
}

} // namespace bm_transfers
