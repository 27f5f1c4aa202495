#pragma once

#include <string>
#include <vector>

namespace bm_transfers
{
namespace base64
{

// Replaces out with the standard Base64 form of data ("=" padding, a line break every 72
// characters); answers whether the result is not empty.
bool encode(const std::vector<unsigned char>& data, std::string& out);

} // namespace base64
} // namespace bm_transfers
