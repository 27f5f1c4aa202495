#pragma once

#include <string>

namespace Json
{
class Value;
}

namespace bm_transfers
{
namespace json_reply
{

// Parses a reply body as JSON (comments allowed) into `value`, which is replaced only on success. Never
// throws: a text jsoncpp refuses, or one nested deeper than jsoncpp's limit, answers false.
bool parse(const std::string& text, Json::Value& value);

} // namespace json_reply
} // namespace bm_transfers
