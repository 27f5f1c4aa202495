/*
 * Builds the text and the value list of an INSERT tuple side by side in a CSqlQuery owned by the
 * caller, which must outlive the compiler. Each streamed value adds its placeholder and then
 * itself, so the nth "?" matches the nth value.
 */
#include "bm-transfers/Store/CSqlStatementCompiler.h"

#include "bm-transfers/Store/CSqlQuery.h"
#include "shims/bmt-core/StringConvert.h"

namespace bm_transfers
{

CSqlStatementCompiler::UnsupportedStatementException::UnsupportedStatementException()
    : std::runtime_error("Statement type is not supported")
{}

CSqlStatementCompiler::UnsupportedStatementException::~UnsupportedStatementException() = default;

CSqlStatementCompiler::CSqlStatementCompiler(CSqlQuery& query, StatementType type) : m_query(query), m_firstValue(true)
{
    if (type != INSERT_VALUES)
        throw UnsupportedStatementException();
    m_query.append("(");
}

// The comma goes before every value but the first, so two values followed by END_OF_TUPLE give
// "(?,?)".
void CSqlStatementCompiler::appendPlaceholder()
{
    if (m_firstValue)
        m_firstValue = false;
    else
        m_query.append(",");
    m_query.append("?");
}

CSqlStatementCompiler& CSqlStatementCompiler::operator<<(const std::string& value)
{
    appendPlaceholder();
    m_query.addValue(value);
    return *this;
}

CSqlStatementCompiler& CSqlStatementCompiler::operator<<(const std::wstring& value)
{
    std::string utf8;
    string_convert::WStringToString(value, utf8);
    // Delegating to the narrow-string overload adds the placeholder there, once.
    return *this << utf8;
}

CSqlStatementCompiler& CSqlStatementCompiler::operator<<(unsigned long long value)
{
    appendPlaceholder();
    m_query.addUnsignedValue(value);
    return *this;
}

CSqlStatementCompiler& CSqlStatementCompiler::operator<<(ServiceData data)
{
    if (data == END_OF_TUPLE)
        m_query.append(")");
    return *this;
}

void CSqlStatementCompiler::initStatementValue()
{
    m_query.append("(");
}

} // namespace bm_transfers
