#pragma once

#include <Poco/Mutex.h>

#include <memory>
#include <string>

namespace bm_transfers
{

// The transfer library's process-wide settings, filled by the application before the library starts.
// m_mutex guards every field; getters hand out copies so that readers on other threads never see a
// field while it is being replaced.
class CBmTransfersGlobalConfig
{
public:
    static CBmTransfersGlobalConfig* getInstance();

    void setAppFilesPath(const std::wstring& path);
    std::wstring getAppFilesPath() const;

private:
    CBmTransfersGlobalConfig();

    static std::unique_ptr<CBmTransfersGlobalConfig> m_instancePtr;

    mutable Poco::FastMutex m_mutex;
    std::wstring m_appFilesPath;
};

} // namespace bm_transfers
