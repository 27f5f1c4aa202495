#pragma once

#include <string>

namespace bm_transfers
{

// The version texts of the library and of the operating system, read once from the platform library.
class CVersionInfo
{
public:
    // The one instance, made on first use; null only when it could not be made.
    static CVersionInfo* getInstance();

    void getSelfVersion(std::string& version) const;
    void getOsVersion(std::string& version) const;
    void getOsVersionShort(std::string& version) const;

private:
    CVersionInfo();

    std::string m_selfVersion;
    std::string m_osVersion;
    std::string m_osVersionShort;
};

} // namespace bm_transfers
