#pragma once

#include <string>

namespace bm_transfers
{

// The characters a file name may not hold on this platform: ":".
std::string getIllegalFilenameChars();

} // namespace bm_transfers
