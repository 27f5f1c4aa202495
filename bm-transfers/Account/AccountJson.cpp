/*
 * Reads single members of a JSON object with a type check first, so that an unexpected reply gives
 * false instead of a JsonCpp exception.
 */
#include "bm-transfers/Account/AccountJson.h"

namespace bm_transfers
{
namespace account_json
{

bool readString(const Json::Value& object, const char* name, std::string& out)
{
    if (!object.isObject() || !object[name].isString())
        return false;
    out = object[name].asString();
    return true;
}

bool readUInt64(const Json::Value& object, const char* name, std::uint64_t& out)
{
    if (!object.isObject())
        return false;
    const Json::Value& value = object[name];
    // A missing member is null and fails isIntegral. Values above the signed range are not
    // isInt64, so they skip the sign test and are kept.
    if (!value.isIntegral() || (value.isInt64() && value.asInt64() < 0))
        return false;
    out = value.asUInt64();
    return true;
}

} // namespace account_json
} // namespace bm_transfers
