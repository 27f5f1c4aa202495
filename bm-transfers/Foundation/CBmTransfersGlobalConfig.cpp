#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"

namespace bm_transfers
{

std::unique_ptr<CBmTransfersGlobalConfig> CBmTransfersGlobalConfig::m_instancePtr;

CBmTransfersGlobalConfig* CBmTransfersGlobalConfig::getInstance()
{
    if (!m_instancePtr)
        m_instancePtr.reset(new CBmTransfersGlobalConfig());
    return m_instancePtr.get();
}

CBmTransfersGlobalConfig::CBmTransfersGlobalConfig() = default;

void CBmTransfersGlobalConfig::setAppFilesPath(const std::wstring& path)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_appFilesPath = path;
}

std::wstring CBmTransfersGlobalConfig::getAppFilesPath() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_appFilesPath;
}

} // namespace bm_transfers
