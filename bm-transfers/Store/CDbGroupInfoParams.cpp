/*
 * Splits each group's parameter map into one row per entry and gathers the rows back into maps on
 * reading. Two row structs carry the data through CRowTypeHandler: the writing one refers to a
 * live map entry, the reading one owns its strings. Failed statements are caught and logged, and
 * only extractAll tells its caller about them.
 */
#include "bm-transfers/Store/CDbGroupInfoParams.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Store/CDbException.h"
#include "bm-transfers/Store/CSqlStatement.h"
#include "bm-transfers/Store/DbQueryHelper.h"

namespace bm_transfers
{
namespace
{

const std::string TABLE_NAME = "GroupInfoParams";

// Write row: group id and one map entry.
struct GrouInfoDataLinear
{
    std::int32_t groupId;
    // The const on the key matches the element type of std::map; without it the reference would
    // bind to a converted temporary copy.
    const std::pair<const std::string, std::string>& entry;
};

// Read row.
struct GrouInfoDataLinearInst
{
    std::int32_t groupId = 0;
    std::string key;
    std::string value;
};

} // namespace

template <> struct CRowTypeHandler<GrouInfoDataLinear>
{
    static void bind(CSqlStatement& st, int pos, const GrouInfoDataLinear& row)
    {
        st.bind(pos, static_cast<std::int64_t>(row.groupId));
        st.bind(pos + 1, row.entry.first);
        st.bind(pos + 2, row.entry.second);
    }
};

// Columns are read by position from zero, in the order of the CREATE TABLE statement, while bind
// positions start at one.
template <> struct CRowTypeHandler<GrouInfoDataLinearInst>
{
    static void extract(const CSqlStatement& st, GrouInfoDataLinearInst& row)
    {
        st.read(0, row.groupId);
        st.read(1, row.key);
        st.read(2, row.value);
    }
};

CDbGroupInfoParams::GrouInfoData::GrouInfoData(int id, std::pair<std::string, std::string>& entry)
    : groupId(id), params(std::make_shared<ParamsMap>())
{
    // The caller's pair is moved from, so its strings must not be relied on afterwards.
    params->insert(std::move(entry));
}

CDbGroupInfoParams::CDbGroupInfoParams(Poco::Data::Session& session, const std::string& groupsTable,
                                       const std::string& groupIdColumn)
    : m_db(db_query_helper::connectionHandle(session))
{
    try
    {
        // The cascade is declared; foreign keys stay off, so remove() deletes the rows itself.
        CSqlStatement(m_db,
                      "CREATE TABLE IF NOT EXISTS " + TABLE_NAME +
                          " (GroupId UINTEGER16, DataKey VARCHAR, DataVal VARCHAR, PRIMARY KEY(GroupId, DataKey), "
                          "FOREIGN KEY(GroupId) REFERENCES " +
                          groupsTable + "(" + groupIdColumn + ") ON DELETE CASCADE)")
            .execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to create GroupInfoParams table. " << e.what());
    }
}

void CDbGroupInfoParams::insert(GrouInfoData& data)
{
    try
    {
        // Thrown inside the try block, so the handler below logs it and the caller sees no
        // exception.
        if (!data.params || data.params->empty())
            throw CDbException("It is illegal to bind to an empty data collection");
        CSqlStatement st(m_db, "INSERT INTO " + TABLE_NAME + " VALUES(:gi, :k, :v)");
        for (const auto& entry : *data.params)
        {
            CRowTypeHandler<GrouInfoDataLinear>::bind(st, 1, GrouInfoDataLinear{data.groupId, entry});
            st.execute();
            // The statement is prepared once; the reset readies it for binding and running the
            // next entry.
            st.reset();
        }
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to insert into GroupInfoParams table. " << e.what());
    }
}

bool CDbGroupInfoParams::extractAll(std::vector<GrouInfoData>& data)
{
    bool complete = true;
    std::vector<GrouInfoDataLinearInst> rows;
    try
    {
        CSqlStatement st(m_db, "SELECT * FROM " + TABLE_NAME);
        while (st.step())
        {
            GrouInfoDataLinearInst row;
            CRowTypeHandler<GrouInfoDataLinearInst>::extract(st, row);
            rows.push_back(std::move(row));
        }
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to select from GroupInfoParams table. " << e.what());
        complete = false;
    }

    // Runs after a failed read too, so the rows fetched before the failure are kept. With data
    // empty, the rows (3, a), (5, b), (3, c) become two records: group 3 with a and c, group 5
    // with b.
    for (GrouInfoDataLinearInst& row : rows)
    {
        // The search also covers records the caller passed in, so stored entries are merged into
        // an existing record of the same group.
        auto found = data.begin();
        for (; found != data.end(); ++found)
        {
            if (found->groupId == row.groupId)
                break;
        }
        std::pair<std::string, std::string> entry(std::move(row.key), std::move(row.value));
        if (found == data.end())
            data.emplace_back(row.groupId, entry);
        else
        {
            if (!found->params)
                found->params = std::make_shared<ParamsMap>();
            // Inserting into a std::map leaves an existing value in place, so a key already in the
            // caller's map keeps its value.
            found->params->insert(std::move(entry));
        }
    }
    return complete;
}

void CDbGroupInfoParams::remove(int groupId)
{
    try
    {
        // A group without parameters matches no row, which is not an error.
        CSqlStatement st(m_db, "DELETE FROM " + TABLE_NAME + " WHERE GroupId=:gi");
        st.bind(1, static_cast<std::int64_t>(groupId));
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to delete from GroupInfoParams table. " << e.what());
    }
}

} // namespace bm_transfers
