#pragma once

#include <string>

namespace macos_shim
{

// One value of the main bundle's information dictionary. Only text values are read by the
// application; numbers and Booleans exist so that a wrongly typed entry can be represented.
struct BundleInfoValue
{
    enum class Type
    {
        String,
        Number,
        Boolean
    };
    Type type = Type::String;
    // The text of a String value, UTF-8; a number or Boolean as written in the dictionary.
    std::string text;
};

// The main bundle's information dictionary: there is no bundle here, so it starts empty (every
// reader then uses its default) and is filled through setMainBundleInfoValue. Thread-safe.
bool mainBundleInfoValue(const std::string& key, BundleInfoValue& value);

void setMainBundleInfoValue(const std::string& key, const BundleInfoValue& value);
void removeMainBundleInfoValue(const std::string& key);
void clearMainBundleInfo();

} // namespace macos_shim
