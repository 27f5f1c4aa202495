#pragma once

#include "shims/cef/CefRefPtr.h"
#include "shims/cef/CefString.h"

#include <vector>

enum cef_value_type_t
{
    VTYPE_INVALID = 0,
    VTYPE_NULL,
    VTYPE_BOOL,
    VTYPE_INT,
    VTYPE_DOUBLE,
    VTYPE_STRING,
};

// A list of simple values, as process messages carry them. Reading an index of another type answers
// that type's zero value; setting past the end grows the list with nulls.
class CefListValue : public CefBaseRefCounted
{
public:
    static CefRefPtr<CefListValue> Create();

    bool IsValid() const { return true; }
    std::size_t GetSize() const { return m_values.size(); }
    bool SetSize(std::size_t size);
    bool Clear();
    bool Remove(std::size_t index);
    cef_value_type_t GetType(std::size_t index) const;

    bool GetBool(std::size_t index) const;
    int GetInt(std::size_t index) const;
    double GetDouble(std::size_t index) const;
    CefString GetString(std::size_t index) const;

    bool SetNull(std::size_t index);
    bool SetBool(std::size_t index, bool value);
    bool SetInt(std::size_t index, int value);
    bool SetDouble(std::size_t index, double value);
    bool SetString(std::size_t index, const CefString& value);

    CefRefPtr<CefListValue> Copy() const;

private:
    struct Value
    {
        cef_value_type_t type = VTYPE_NULL;
        bool b = false;
        int i = 0;
        double d = 0;
        CefString s;
    };
    Value& at(std::size_t index);

    std::vector<Value> m_values;
    IMPLEMENT_REFCOUNTING(CefListValue);
};

// Extra information handed to a new browser's renderer; the layer carries none, so callers pass null.
class CefDictionaryValue : public CefBaseRefCounted
{
};

// A named message between the browser process and a renderer, with its argument list.
class CefProcessMessage : public CefBaseRefCounted
{
public:
    static CefRefPtr<CefProcessMessage> Create(const CefString& name);

    bool IsValid() const { return true; }
    CefString GetName() const { return m_name; }
    CefRefPtr<CefListValue> GetArgumentList() const { return m_arguments; }
    // A deep copy: what crosses between processes.
    CefRefPtr<CefProcessMessage> Copy() const;

private:
    explicit CefProcessMessage(const CefString& name);

    CefString m_name;
    CefRefPtr<CefListValue> m_arguments;
    IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
