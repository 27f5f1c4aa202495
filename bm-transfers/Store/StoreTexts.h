#pragma once

#include <string>

struct sqlite3;

namespace bm_transfers
{
namespace store_texts
{

// Reads a stored credential back: opens a sealed value, takes an unsealed one as it stands. A sealed
// value that cannot be opened gives an empty text and one error line naming only the table, once per
// table for as long as the same key is in use (not once per row).
std::string openStoredSecret(const std::string& stored, const char* table);

// Tries every sealed credential of the store with the current key and, for each table where some
// cannot be opened, logs one error line with their number (the values never reach the log). Rows are
// left as they are: a key that comes back later still opens them. A table that cannot be read is
// logged and skipped.
void checkStoredSecrets(sqlite3* db);

} // namespace store_texts
} // namespace bm_transfers
