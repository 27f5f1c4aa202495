#pragma once

#include <string>

namespace keychain_shim
{

// Folder that holds the current user's secrets. Defaults to $BREMMEL_KEYCHAIN_DIR when set, else to
// $HOME/.config/bremmel/keychain, with the home folder of the password database when HOME is unset;
// empty when neither names a home (then nothing can be stored). An empty path restores the default.
void setStoreFolder(const std::string& folder);
std::string storeFolder();

// What a call on the store came to. A folder or item that another user owns, or that group or others
// may open, is refused: its secret could have been planted or read by someone else.
enum class Status
{
    Success,
    ItemNotFound,
    DuplicateItem,
    Refused,
    Failed
};

// The secret stored under service and account. `note` (when given) says on failure why, in words fit
// for a log (never the secret); on success what had to be mended on the way (the folder's mode), or
// nothing. `secret` is only changed on success.
Status findGenericPassword(const std::string& service, const std::string& account, std::string& secret,
                           std::string* note = nullptr);

// Stores a new secret; DuplicateItem when one already exists under that name (it is left as it was).
// The folder is created with mode 0700 and the secret's file with 0600; a folder of the user's own
// that is open to others is closed to 0700 first.
Status addGenericPassword(const std::string& service, const std::string& account, const std::string& secret,
                          std::string* note = nullptr);

} // namespace keychain_shim
