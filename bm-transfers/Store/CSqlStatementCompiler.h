#pragma once

#include <stdexcept>
#include <string>

namespace bm_transfers
{

class CSqlQuery;

// Writes one value tuple of a multi-row INSERT: "(" then one placeholder per value, separated by
// commas, then ")" on ServiceData 0. The values themselves are bound to the query, in order.
class CSqlStatementCompiler
{
public:
    enum StatementType
    {
        // The value tuple of an INSERT; the only type supported.
        INSERT_VALUES = 0
    };

    enum ServiceData
    {
        // Closes the tuple.
        END_OF_TUPLE = 0
    };

    class UnsupportedStatementException : public std::runtime_error
    {
    public:
        UnsupportedStatementException();
        ~UnsupportedStatementException() override;
    };

    // Throws UnsupportedStatementException for any type other than INSERT_VALUES, writing nothing.
    CSqlStatementCompiler(CSqlQuery& query, StatementType type);

    CSqlStatementCompiler& operator<<(const std::string& value);
    // Bound as UTF-8.
    CSqlStatementCompiler& operator<<(const std::wstring& value);
    CSqlStatementCompiler& operator<<(unsigned long long value);
    CSqlStatementCompiler& operator<<(ServiceData data);

    // Opens another tuple; the first-value flag keeps its state.
    void initStatementValue();

private:
    void appendPlaceholder();

    CSqlQuery& m_query;
    bool m_firstValue;
};

} // namespace bm_transfers
