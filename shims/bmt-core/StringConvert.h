#pragma once

#include <string>

namespace bm_transfers
{
namespace string_convert
{

// UTF-8 to wide text (UTF-32 code points). Malformed input (a bad lead byte, a truncated or overlong
// sequence, a surrogate, a value beyond U+10FFFF) becomes one U+FFFD per offending byte run, so the
// result is always complete and nothing past the input is read.
void StringToWstring(const std::string& source, std::wstring& target);

// Wide text to UTF-8. A value that is no Unicode scalar value (a surrogate, beyond U+10FFFF) is
// written as U+FFFD.
void WStringToString(const std::wstring& source, std::string& target);

} // namespace string_convert
} // namespace bm_transfers
