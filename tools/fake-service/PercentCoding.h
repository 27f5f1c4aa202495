#pragma once

#include <map>
#include <string>

namespace fake_service
{

// Percent-encoding as the service reads and writes its paths and queries: the unreserved characters
// of RFC 3986 stay, every other byte becomes %XX.
std::string percentEncode(const std::string& text);
// Decodes %XX; a "+" stays a "+". A malformed escape is kept as it stands.
std::string percentDecode(const std::string& text);
// "a=1&b=%2F" -> {a: 1, b: /}; names and values decoded; a later duplicate wins.
std::map<std::string, std::string> parseQuery(const std::string& query);

} // namespace fake_service
