#pragma once

#include <string>

namespace keychain_shim
{

// Folder that holds the current user's secrets. Defaults to $BREMMEL_KEYCHAIN_DIR when set, else to
// $HOME/.config/bremmel/keychain; an empty path restores the default.
void setStoreFolder(const std::string& folder);
std::string storeFolder();

// The secret stored under service and account; false when there is none or it cannot be read.
bool findGenericPassword(const std::string& service, const std::string& account, std::string& secret);

// Stores a new secret; false when one already exists under that name (it is left as it was) or the
// store cannot be written. The folder is created with mode 0700 and the secret's file with 0600.
bool addGenericPassword(const std::string& service, const std::string& account, const std::string& secret);

} // namespace keychain_shim
