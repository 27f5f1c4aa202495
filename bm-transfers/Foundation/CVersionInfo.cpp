#include "bm-transfers/Foundation/CVersionInfo.h"

#include "Porting/Version.h"

#include <memory>
#include <new>

namespace bm_transfers
{

CVersionInfo* CVersionInfo::getInstance()
{
    // A local static: made once even when threads meet here first, deleted at process exit.
    static const std::unique_ptr<CVersionInfo> instance(new (std::nothrow) CVersionInfo());
    return instance.get();
}

CVersionInfo::CVersionInfo()
{
    version::getSelfVersion(m_selfVersion);
    version::getOsVersion(m_osVersion);
    version::getOsVersionShort(m_osVersionShort);
}

void CVersionInfo::getSelfVersion(std::string& version) const
{
    version = m_selfVersion;
}

void CVersionInfo::getOsVersion(std::string& version) const
{
    version = m_osVersion;
}

void CVersionInfo::getOsVersionShort(std::string& version) const
{
    version = m_osVersionShort;
}

} // namespace bm_transfers
