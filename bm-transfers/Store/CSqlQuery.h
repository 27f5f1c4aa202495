#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;

namespace bm_transfers
{

// Statement text whose values travel beside it: the text holds only placeholders ("?") and the values
// are bound to them in order when the statement runs. No value is ever written into the text.
class CSqlQuery
{
public:
    using Value = std::variant<std::int64_t, std::string>;

    CSqlQuery() = default;
    explicit CSqlQuery(std::string text);

    std::string& text() { return m_text; }
    const std::string& text() const { return m_text; }
    const std::vector<Value>& values() const { return m_values; }

    CSqlQuery& append(const std::string& text);
    CSqlQuery& addValue(const std::string& value);
    CSqlQuery& addValue(std::int64_t value);
    // Unsigned 64-bit values are bound as their bit pattern.
    CSqlQuery& addUnsignedValue(std::uint64_t value);

    // Prepares the text, binds every value and runs it to its end; throws CDbException.
    void execute(sqlite3* db) const;

private:
    std::string m_text;
    std::vector<Value> m_values;
};

} // namespace bm_transfers
