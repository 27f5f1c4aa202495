/*
 * Forwards every download operation to the CDownloadManagerProxy that the constructor makes and
 * the destructor deletes. The operations share one shape: test the pointer, call the proxy, log a
 * std::exception, and fall through to a neutral answer. A missing proxy and an exception therefore
 * end in the same answer, but only the exception leaves a log line here. Exceptions of other types
 * are not caught.
 */
#include "bm-transfers/Managers/CDownloadManager.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Managers/CDownloadManagerProxy.h"

#include <exception>
#include <new>

namespace bm_transfers
{

namespace
{

// Each catch block passes its own method's name, so the log shows which call failed.
void logFailure(const char* method, const std::exception& e)
{
    BM_LOG_ERROR("Exception when executing method " << method << ": " << e.what());
}

} // namespace

// With std::nothrow a failed allocation gives null instead of an exception, which is why each
// operation tests m_proxy. An exception thrown by the proxy's constructor itself would still leave
// this one.
CDownloadManager::CDownloadManager() : m_proxy(new (std::nothrow) CDownloadManagerProxy()) {}

CDownloadManager::~CDownloadManager()
{
    // The proxy is owned here alone, as copying the manager is disabled; deleting a null pointer
    // does nothing.
    delete m_proxy;
}

CTransferManagerBase::Configuration CDownloadManager::getConfiguration()
{
    try
    {
        if (m_proxy)
            return m_proxy->getConfiguration();
    }
    catch (const std::exception& e)
    {
        logFailure("getConfiguration", e);
    }
    // Reached with no proxy or after an exception; a successful call has already returned inside
    // the try.
    return CTransferManagerBase::Configuration();
}

std::uint32_t CDownloadManager::setConfiguration(const CTransferManagerBase::Configuration& configuration)
{
    try
    {
        if (m_proxy)
            return m_proxy->setConfiguration(configuration);
    }
    catch (const std::exception& e)
    {
        logFailure("setConfiguration", e);
    }
    return 2;
}

// The texts arrive as rvalue references and are passed on as such, so a caller must not count on
// their contents afterwards, even when the answer is -1.
int CDownloadManager::createGroup(transfer_defs::BucketInfo&& bucket, std::string&& downloadPath, std::string&& summary,
                                  std::shared_ptr<std::map<std::string, std::string>> groupParameters)
{
    try
    {
        if (m_proxy)
            return m_proxy->createGroup(std::move(bucket), std::move(downloadPath), std::move(summary),
                                        std::move(groupParameters));
    }
    catch (const std::exception& e)
    {
        logFailure("createGroup", e);
    }
    return -1;
}

int CDownloadManager::findGroupByBucketId(const std::string& bucketId)
{
    try
    {
        if (m_proxy)
            return m_proxy->findGroupByBucketId(bucketId);
    }
    catch (const std::exception& e)
    {
        logFailure("findGroupByBucketId", e);
    }
    // The same -1 stands for an unknown bucket and for a failure; only the log tells them apart.
    return -1;
}

void CDownloadManager::subscribeToEvents(ICallback* callback)
{
    try
    {
        if (m_proxy)
            m_proxy->subscribeToEvents(callback);
    }
    catch (const std::exception& e)
    {
        logFailure("subscribeToEvents", e);
    }
}

void CDownloadManager::queueFiles(int groupId, std::vector<FileDownloadDetails>& files)
{
    try
    {
        if (m_proxy)
            m_proxy->queueFiles(groupId, files);
    }
    catch (const std::exception& e)
    {
        logFailure("queueFiles", e);
    }
}

void CDownloadManager::dequeueFiles(int groupId, std::vector<FileDownloadDetails>& files)
{
    try
    {
        if (m_proxy)
            m_proxy->dequeueFiles(groupId, files);
    }
    catch (const std::exception& e)
    {
        logFailure("dequeueFiles", e);
    }
}

// The caller should read state only when the answer is 0; on 1 or 2 it may not have been filled.
std::uint32_t CDownloadManager::getGroupState(int groupId, GroupState& state)
{
    try
    {
        if (m_proxy)
            return m_proxy->getGroupState(groupId, state);
    }
    catch (const std::exception& e)
    {
        logFailure("getGroupState", e);
    }
    return 2;
}

void CDownloadManager::pauseGroup(int groupId)
{
    try
    {
        if (m_proxy)
            m_proxy->pauseGroup(groupId);
    }
    catch (const std::exception& e)
    {
        logFailure("pauseGroup", e);
    }
}

void CDownloadManager::resumeGroup(int groupId)
{
    try
    {
        if (m_proxy)
            m_proxy->resumeGroup(groupId);
    }
    catch (const std::exception& e)
    {
        logFailure("resumeGroup", e);
    }
}

void CDownloadManager::cancelGroup(int groupId)
{
    try
    {
        if (m_proxy)
            m_proxy->cancelGroup(groupId);
    }
    catch (const std::exception& e)
    {
        logFailure("cancelGroup", e);
    }
}

void CDownloadManager::fetchGroupsStates(std::vector<GroupState>& states)
{
    try
    {
        if (m_proxy)
            m_proxy->fetchGroupsStates(states);
    }
    catch (const std::exception& e)
    {
        logFailure("fetchGroupsStates", e);
    }
}

std::size_t CDownloadManager::getGroupsCount()
{
    try
    {
        if (m_proxy)
            return m_proxy->getGroupsCount();
    }
    catch (const std::exception& e)
    {
        logFailure("getGroupsCount", e);
    }
    // A failure looks like an empty manager here, so 0 does not prove that there are no groups.
    return 0;
}

std::shared_ptr<std::map<std::string, std::string>> CDownloadManager::getGroupInfo(int groupId)
{
    try
    {
        if (m_proxy)
            return m_proxy->getGroupInfo(groupId);
    }
    catch (const std::exception& e)
    {
        logFailure("getGroupInfo", e);
    }
    // An empty pointer, not an empty map: callers must test it before use.
    return std::shared_ptr<std::map<std::string, std::string>>();
}

bool CDownloadManager::hasActiveTransfers()
{
    try
    {
        if (m_proxy)
            return m_proxy->hasActiveTransfers();
    }
    catch (const std::exception& e)
    {
        logFailure("hasActiveTransfers", e);
    }
    return false;
}

// A separate step from construction: the constructor restores the groups, and this call starts the
// engine, so the application can subscribe in between and miss no state.
void CDownloadManager::startup()
{
    try
    {
        if (m_proxy)
            m_proxy->startup();
    }
    catch (const std::exception& e)
    {
        logFailure("startup", e);
    }
}

// Stops the engine but keeps the proxy, so state queries still have an object to go to until the
// destructor runs.
void CDownloadManager::shutdown()
{
    try
    {
        if (m_proxy)
            m_proxy->shutdown();
    }
    catch (const std::exception& e)
    {
        logFailure("shutdown", e);
    }
}

} // namespace bm_transfers
