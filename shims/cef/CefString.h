#pragma once

#include <string>

// The framework's string: UTF-16 inside, built from and turned into UTF-8 or wide text. Malformed
// input becomes U+FFFD rather than being cut or passed through.
class CefString
{
public:
    CefString() = default;
    CefString(const std::string& utf8);
    CefString(const char* utf8);
    CefString(const std::wstring& wide);
    CefString(const wchar_t* wide);
    CefString(const std::u16string& utf16) : m_text(utf16) {}
    CefString(const char16_t* utf16) : m_text(utf16 ? utf16 : u"") {}

    std::string ToString() const;
    std::wstring ToWString() const;
    const std::u16string& ToString16() const { return m_text; }

    bool empty() const { return m_text.empty(); }
    std::size_t length() const { return m_text.size(); }
    void clear() { m_text.clear(); }

    bool operator==(const CefString& other) const { return m_text == other.m_text; }
    bool operator!=(const CefString& other) const { return m_text != other.m_text; }
    bool operator<(const CefString& other) const { return m_text < other.m_text; }

private:
    std::u16string m_text;
};

namespace cef_shim
{

std::u16string utf8ToUtf16(const std::string& utf8);
std::string utf16ToUtf8(const std::u16string& utf16);

} // namespace cef_shim
