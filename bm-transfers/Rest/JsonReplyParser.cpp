#include "bm-transfers/Rest/JsonReplyParser.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <json/reader.h>
#include <json/value.h>

#include <exception>

namespace bm_transfers
{
namespace json_reply
{

bool parse(const std::string& text, Json::Value& value)
{
    try
    {
        Json::Value parsed;
        if (!Json::Reader().parse(text, parsed, true))
            return false;
        value.swap(parsed);
        return true;
    }
    catch (const std::exception& e)
    {
        // jsoncpp throws for nesting beyond its stack limit; the text is no reply this library can use.
        BM_LOG_ERROR("JSON reply refused: " << e.what());
        return false;
    }
}

} // namespace json_reply
} // namespace bm_transfers
