#pragma once

#include <string>
#include <vector>

namespace bm_transfers
{
namespace string_utils
{

// Appends every non-empty piece of `text` between delimiters to `out`, in order; what `out` held stays.
void split(const std::string& text, char delimiter, std::vector<std::string>& out);

// A new string of `text` followed by `c`; `text` itself is left as it is, += included. They live in
// this namespace so that they never compete with std::string's own operators elsewhere.
std::string operator+(const std::string& text, char c);
std::string operator+=(std::string& text, char c);
std::string operator+=(const std::string& text, char c);

} // namespace string_utils
} // namespace bm_transfers
