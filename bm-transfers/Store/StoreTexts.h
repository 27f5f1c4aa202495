#pragma once

#include <string>

namespace bm_transfers
{
namespace store_texts
{

// Reads a stored credential back: opens a sealed value, takes an unsealed one as it stands. A sealed
// value that cannot be opened gives an empty text and one error line naming only the table.
std::string openStoredSecret(const std::string& stored, const char* table);

} // namespace store_texts
} // namespace bm_transfers
