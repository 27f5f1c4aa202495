/*
 * Gathers SQL text and its values piece by piece, then prepares and runs them as one statement.
 * Values must be added in the order of their placeholders.
 */
#include "bm-transfers/Store/CSqlQuery.h"

#include "bm-transfers/Store/CSqlStatement.h"

namespace bm_transfers
{

CSqlQuery::CSqlQuery(std::string text) : m_text(std::move(text)) {}

CSqlQuery& CSqlQuery::append(const std::string& text)
{
    m_text += text;
    return *this;
}

CSqlQuery& CSqlQuery::addValue(const std::string& value)
{
    m_values.emplace_back(value);
    return *this;
}

CSqlQuery& CSqlQuery::addValue(std::int64_t value)
{
    m_values.emplace_back(value);
    return *this;
}

CSqlQuery& CSqlQuery::addUnsignedValue(std::uint64_t value)
{
    // Keeps the 64 bits: 18446744073709551615 is stored as -1.
    return addValue(static_cast<std::int64_t>(value));
}

void CSqlQuery::execute(sqlite3* db) const
{
    CSqlStatement statement(db, m_text);
    // SQLite counts parameters from 1, so the first value added goes to position 1.
    int pos = 1;
    for (const Value& value : m_values)
    {
        if (const std::int64_t* number = std::get_if<std::int64_t>(&value))
            statement.bind(pos++, *number);
        else
            statement.bind(pos++, std::get<std::string>(value));
    }
    statement.execute();
}

} // namespace bm_transfers
