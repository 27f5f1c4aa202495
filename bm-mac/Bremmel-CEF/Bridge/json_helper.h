#pragma once

#include <string>

namespace Json
{
class Value;
}

namespace bremmel
{
namespace json_helper
{

// One line of JSON with its trailing newline, as the page receives answers.
std::string json_to_string(Json::Value& value);
// Parses `text` into `out` (comments dropped); answers whether it was JSON.
bool string_to_json(const std::string& text, Json::Value& out);

} // namespace json_helper
} // namespace bremmel
