#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace macos_shim
{

// The internet passwords of the user's keychain (the Security framework's items of class internet
// password). Here the keychain is an in-process list that tests fill; the two calls answer Security
// framework status codes. Thread-safe.
namespace internet_passwords
{

// Status codes.
const int kSuccess = 0;
const int kItemNotFound = -25300;
const int kAuthFailed = -25293;
const int kInteractionNotAllowed = -25308;

// Protocol and authentication types.
const std::uint32_t kProtocolTypeAny = 0;
const std::uint32_t kProtocolTypeHTTP = 0x68747470;  // 'http'
const std::uint32_t kProtocolTypeHTTPS = 0x68747073; // 'htps'
const std::uint32_t kAuthenticationTypeAny = 0;

// An item's attributes as a query with its attributes returned gives them.
struct ItemAttributes
{
    bool hasServer = false;
    std::string server;
    bool hasAccount = false;
    std::string account;
    std::uint32_t protocol = kProtocolTypeHTTPS;
};

// SecItemCopyMatching for every internet password (match limit all) with its attributes: fills
// `items` in the keychain's order and answers kSuccess, or kItemNotFound when there is none.
int copyMatchingAll(std::vector<ItemAttributes>& items);

// SecKeychainFindInternetPassword over the default keychain list. Null or empty texts (and port 0,
// protocol kProtocolTypeAny, kAuthenticationTypeAny) match anything. On kSuccess `passwordLength`
// and `passwordData` hold the password's bytes exactly as stored (no terminating zero added), which
// the caller hands back to freeContent. A matching item that may not be read answers kAuthFailed.
int findInternetPassword(const char* serverName, const char* securityDomain, const char* accountName, const char* path,
                         std::uint16_t port, std::uint32_t protocol, std::uint32_t authenticationType,
                         std::uint32_t* passwordLength, void** passwordData);
// SecKeychainItemFreeContent for what findInternetPassword handed out.
void freeContent(void* data);

// The test side.
struct Item
{
    ItemAttributes attributes;
    std::string password; // bytes, zero bytes included
    bool readable = true;
};
// Appends an item; the keychain lists items in the order they were added.
void addItem(const Item& item);
// The next copyMatchingAll answers this status (and no items).
void scriptCopyMatchingFailure(int status);
// How many findInternetPassword calls ran since the last reset.
int passwordReads();
// Empties the keychain and drops the script.
void reset();

} // namespace internet_passwords

} // namespace macos_shim
