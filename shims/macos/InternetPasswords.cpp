/*
 * Keeps one process-wide list of items behind a mutex and answers both lookups from it in
 * insertion order. copyMatchingAll() lists attributes without passwords; findInternetPassword()
 * hands out a heap copy of the first match's password, which freeContent() releases. A scripted
 * failure affects copyMatchingAll() alone.
 */
#include "shims/macos/InternetPasswords.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace macos_shim
{
namespace internet_passwords
{

namespace
{

struct Keychain
{
    std::mutex mutex;
    std::vector<Item> items;
    bool failNext = false;
    int failStatus = kSuccess;
    int reads = 0;
};

Keychain& keychain()
{
    // Never destroyed, so calls made while the process exits still find a live mutex and list.
    static Keychain* const instance = new Keychain;
    return *instance;
}

bool matches(const char* wanted, bool has, const std::string& value)
{
    // No text wanted matches even an item that lacks the attribute; a wanted text needs the
    // attribute present and equal.
    if (!wanted || !*wanted)
        return true;
    return has && value == wanted;
}

} // namespace

int copyMatchingAll(std::vector<ItemAttributes>& items)
{
    Keychain& k = keychain();
    std::lock_guard<std::mutex> lock(k.mutex);
    // Cleared before the failure check, so a scripted failure leaves no earlier results with the
    // caller.
    items.clear();
    if (k.failNext)
    {
        // The script serves one call; the next one reads the list again.
        k.failNext = false;
        return k.failStatus;
    }
    for (const Item& item : k.items)
        items.push_back(item.attributes);
    return items.empty() ? kItemNotFound : kSuccess;
}

int findInternetPassword(const char* serverName, const char* securityDomain, const char* accountName, const char* path,
                         std::uint16_t port, std::uint32_t protocol, std::uint32_t authenticationType,
                         std::uint32_t* passwordLength, void** passwordData)
{
    // Items here carry no security domain, path, port or authentication type of their own.
    (void)securityDomain;
    (void)path;
    (void)port;
    (void)authenticationType;
    Keychain& k = keychain();
    std::lock_guard<std::mutex> lock(k.mutex);
    // Counted before the search, so lookups that find nothing or are refused count too.
    ++k.reads;
    for (const Item& item : k.items)
    {
        const ItemAttributes& a = item.attributes;
        if (!matches(serverName, a.hasServer, a.server) || !matches(accountName, a.hasAccount, a.account))
            continue;
        if (protocol != kProtocolTypeAny && a.protocol != protocol)
            continue;
        // The first match decides: an unreadable item ends the search even when a later readable
        // item would match as well.
        if (!item.readable)
            return kAuthFailed;
        // Either output may be null; asking for the length alone allocates nothing, so there is
        // nothing to free.
        if (passwordLength)
            *passwordLength = static_cast<std::uint32_t>(item.password.size());
        if (passwordData)
        {
            // One byte more than asked, so that an empty password still has an address of its own.
            void* copy = std::malloc(item.password.size() + 1);
            if (!copy)
                return kAuthFailed;
            std::memcpy(copy, item.password.data(), item.password.size());
            *passwordData = copy;
        }
        return kSuccess;
    }
    return kItemNotFound;
}

void freeContent(void* data)
{
    std::free(data);
}

void addItem(const Item& item)
{
    Keychain& k = keychain();
    std::lock_guard<std::mutex> lock(k.mutex);
    k.items.push_back(item);
}

void scriptCopyMatchingFailure(int status)
{
    Keychain& k = keychain();
    std::lock_guard<std::mutex> lock(k.mutex);
    k.failNext = true;
    k.failStatus = status;
}

int passwordReads()
{
    Keychain& k = keychain();
    std::lock_guard<std::mutex> lock(k.mutex);
    return k.reads;
}

void reset()
{
    Keychain& k = keychain();
    std::lock_guard<std::mutex> lock(k.mutex);
    k.items.clear();
    k.failNext = false;
    k.failStatus = kSuccess;
    k.reads = 0;
}

} // namespace internet_passwords
} // namespace macos_shim
