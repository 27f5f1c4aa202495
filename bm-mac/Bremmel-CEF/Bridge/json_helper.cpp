/*
 * Converts between Json::Value and text with jsoncpp's FastWriter and Reader, each built anew per
 * call so that no state carries over.
 */
#include "bm-mac/Bremmel-CEF/Bridge/json_helper.h"

#include <json/json.h>

namespace bremmel
{
namespace json_helper
{

std::string json_to_string(Json::Value& value)
{
    return Json::FastWriter().write(value);
}

bool string_to_json(const std::string& text, Json::Value& out)
{
    Json::Reader reader;
    return reader.parse(text, out, false);
}

} // namespace json_helper
} // namespace bremmel
