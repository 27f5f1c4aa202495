#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

namespace bm_transfers
{
namespace account_json
{

// The member as text when it is a string; false (and out untouched) otherwise.
bool readString(const Json::Value& object, const char* name, std::string& out);
// The member as an unsigned 64-bit number when it is a non-negative integer; false otherwise.
bool readUInt64(const Json::Value& object, const char* name, std::uint64_t& out);

} // namespace account_json
} // namespace bm_transfers
