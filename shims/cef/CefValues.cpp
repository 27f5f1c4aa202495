/*
 * Stores the argument lists that process messages carry, as a vector of tagged values. The typed
 * setters go through at(), which grows the list and resets the slot, then write the tag and its
 * matching field; the getters check the tag before reading. A message pairs a name with one such
 * list.
 */
#include "shims/cef/CefValues.h"

CefRefPtr<CefListValue> CefListValue::Create()
{
    return new CefListValue();
}

bool CefListValue::SetSize(std::size_t size)
{
    m_values.resize(size);
    return true;
}

bool CefListValue::Clear()
{
    m_values.clear();
    return true;
}

bool CefListValue::Remove(std::size_t index)
{
    if (index >= m_values.size())
        return false;
    m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

cef_value_type_t CefListValue::GetType(std::size_t index) const
{
    // No stored slot carries VTYPE_INVALID, so the getters, which compare this answer with their
    // own type, need no bounds check.
    return index < m_values.size() ? m_values[index].type : VTYPE_INVALID;
}

bool CefListValue::GetBool(std::size_t index) const
{
    return GetType(index) == VTYPE_BOOL && m_values[index].b;
}

int CefListValue::GetInt(std::size_t index) const
{
    return GetType(index) == VTYPE_INT ? m_values[index].i : 0;
}

double CefListValue::GetDouble(std::size_t index) const
{
    return GetType(index) == VTYPE_DOUBLE ? m_values[index].d : 0.0;
}

CefString CefListValue::GetString(std::size_t index) const
{
    return GetType(index) == VTYPE_STRING ? m_values[index].s : CefString();
}

CefListValue::Value& CefListValue::at(std::size_t index)
{
    if (index >= m_values.size())
        m_values.resize(index + 1);
    // Resetting the slot drops its former type and value. Setting index 3 of an empty list leaves
    // four slots, with 0 to 2 null.
    m_values[index] = Value();
    return m_values[index];
}

bool CefListValue::SetNull(std::size_t index)
{
    at(index);
    return true;
}

bool CefListValue::SetBool(std::size_t index, bool value)
{
    Value& v = at(index);
    v.type = VTYPE_BOOL;
    v.b = value;
    return true;
}

bool CefListValue::SetInt(std::size_t index, int value)
{
    Value& v = at(index);
    v.type = VTYPE_INT;
    v.i = value;
    return true;
}

bool CefListValue::SetDouble(std::size_t index, double value)
{
    Value& v = at(index);
    v.type = VTYPE_DOUBLE;
    v.d = value;
    return true;
}

bool CefListValue::SetString(std::size_t index, const CefString& value)
{
    Value& v = at(index);
    v.type = VTYPE_STRING;
    v.s = value;
    return true;
}

CefRefPtr<CefListValue> CefListValue::Copy() const
{
    CefRefPtr<CefListValue> copy = Create();
    copy->m_values = m_values;
    return copy;
}

CefProcessMessage::CefProcessMessage(const CefString& name) : m_name(name), m_arguments(CefListValue::Create()) {}

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name)
{
    return new CefProcessMessage(name);
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const
{
    CefRefPtr<CefProcessMessage> copy = Create(m_name);
    // Create gave the copy an empty list. Sharing m_arguments instead would let edits to one
    // message's arguments show in the other.
    copy->m_arguments = m_arguments->Copy();
    return copy;
}
