/*
 * Holds the information dictionary as a map in memory. The functions all reach it through
 * dictionary() and lock its mutex for the whole operation.
 */
#include "shims/macos/BundleInfo.h"

#include <map>
#include <mutex>

namespace macos_shim
{

namespace
{

struct Dictionary
{
    std::mutex mutex;
    std::map<std::string, BundleInfoValue> values;
};

Dictionary& dictionary()
{
    // Never deleted, so lookups still work while static objects are destroyed at exit.
    static Dictionary* const dict = new Dictionary;
    return *dict;
}

} // namespace

bool mainBundleInfoValue(const std::string& key, BundleInfoValue& value)
{
    Dictionary& dict = dictionary();
    std::lock_guard<std::mutex> lock(dict.mutex);
    // find, unlike operator[], adds no entry for a missing key; value then stays as the caller had
    // it.
    const auto found = dict.values.find(key);
    if (found == dict.values.end())
        return false;
    value = found->second;
    return true;
}

void setMainBundleInfoValue(const std::string& key, const BundleInfoValue& value)
{
    Dictionary& dict = dictionary();
    std::lock_guard<std::mutex> lock(dict.mutex);
    dict.values[key] = value;
}

void removeMainBundleInfoValue(const std::string& key)
{
    Dictionary& dict = dictionary();
    std::lock_guard<std::mutex> lock(dict.mutex);
    dict.values.erase(key);
}

void clearMainBundleInfo()
{
    Dictionary& dict = dictionary();
    std::lock_guard<std::mutex> lock(dict.mutex);
    dict.values.clear();
}

} // namespace macos_shim
