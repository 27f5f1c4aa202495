/*
 * Shields callers of the upload manager from exceptions: the public operations pass their
 * arguments to one heap-allocated proxy and return its answer. A missing proxy and an exception
 * thrown by the call end the same way, as a logged error and a fixed neutral value. The proxy
 * pointer is the only state here; it is set once in the constructor and freed in the destructor.
 */
#include "bm-transfers/Managers/CUploadManager.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Managers/CUploadManagerProxy.h"

#include <Poco/Exception.h>

#include <exception>
#include <new>

namespace bm_transfers
{

namespace
{

// For a Poco exception what() gives just the name of the exception class, while displayText() adds
// the message: "File not found" against "File not found: a.txt". The pointer form of dynamic_cast
// yields null for other exceptions, which fall back to what().
std::string exceptionText(const std::exception& e)
{
    const auto* poco = dynamic_cast<const Poco::Exception*>(&e);
    return poco ? poco->displayText() : std::string(e.what());
}

// Runs one operation of the proxy; a failure (also a proxy that could not be made) is logged and the
// neutral answer given.
template <class Result, class Call>
Result guarded(const char* name, CUploadManagerProxy* proxy, Result neutral, Call call)
{
    try
    {
        // Throwing here sends a missing proxy through the same handler as a failed call, so both
        // are logged under the operation's name.
        if (!proxy)
            throw std::runtime_error("no upload manager proxy");
        return call(*proxy);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when executing method " << name << ": " << exceptionText(e));
    }
    return neutral;
}

// Adapts calls without a result to guarded, which needs a value to return; the int 0 is a dummy
// and is dropped.
template <class Call> void guardedVoid(const char* name, CUploadManagerProxy* proxy, Call call)
{
    guarded<int>(name, proxy, 0, [&](CUploadManagerProxy& p) {
        call(p);
        return 0;
    });
}

} // namespace

// Two failures leave m_proxy null: the nothrow allocation returns null without a log line, and an
// exception from the proxy's constructor skips the assignment and is logged. The object stays
// usable either way, and its operations then answer their neutral values.
CUploadManager::CUploadManager() : m_proxy(nullptr)
{
    try
    {
        m_proxy = new (std::nothrow) CUploadManagerProxy();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when executing method "
                     << "CUploadManager"
                     << ": " << exceptionText(e));
    }
}

CUploadManager::~CUploadManager()
{
    delete m_proxy;
}

CUploadManager::Configuration CUploadManager::getConfiguration()
{
    // A failure gives a freshly built default configuration, which the caller can't tell from a
    // real one except by the log.
    return guarded<Configuration>("getConfiguration", m_proxy, Configuration(),
                                  [](CUploadManagerProxy& p) { return p.getConfiguration(); });
}

dt_error CUploadManager::setConfiguration(const Configuration& configuration)
{
    return guarded<dt_error>("setConfiguration", m_proxy, DT_ERR_FAILED,
                             [&](CUploadManagerProxy& p) { return p.setConfiguration(configuration); });
}

int CUploadManager::createGroup(transfer_defs::BucketInfo&& bucket)
{
    // The bucket is moved from inside the lambda, so with no proxy the caller's object is left
    // untouched.
    return guarded<int>("createGroup", m_proxy, -1,
                        [&](CUploadManagerProxy& p) { return p.createGroup(std::move(bucket)); });
}

int CUploadManager::findGroupByBucketId(const std::string& bucketId)
{
    return guarded<int>("findGroupByBucketId", m_proxy, -1,
                        [&](CUploadManagerProxy& p) { return p.findGroupByBucketId(bucketId); });
}

void CUploadManager::subscribeToEvents(ICallback* subscriber)
{
    guardedVoid("subscribeToEvents", m_proxy, [&](CUploadManagerProxy& p) { p.subscribeToEvents(subscriber); });
}

void CUploadManager::queueFiles(int groupId, std::vector<FileDesc>& files)
{
    guardedVoid("queueFiles", m_proxy, [&](CUploadManagerProxy& p) { p.queueFiles(groupId, files); });
}

void CUploadManager::dequeueFile(int groupId, std::vector<FileDesc>& files)
{
    guardedVoid("dequeueFile", m_proxy, [&](CUploadManagerProxy& p) { p.dequeueFile(groupId, files); });
}

void CUploadManager::markQueue(int groupId)
{
    guardedVoid("markQueue", m_proxy, [&](CUploadManagerProxy& p) { p.markQueue(groupId); });
}

void CUploadManager::unmarkQueue(int groupId)
{
    guardedVoid("unmarkQueue", m_proxy, [&](CUploadManagerProxy& p) { p.unmarkQueue(groupId); });
}

bool CUploadManager::isQueueMarked(int groupId)
{
    // False covers three cases: the queue is not marked, the group was not found, or the call
    // failed.
    return guarded<bool>("isQueueMarked", m_proxy, false,
                         [&](CUploadManagerProxy& p) { return p.isQueueMarked(groupId); });
}

int CUploadManager::getGroupState(int groupId, GroupState& state)
{
    // The proxy itself answers 1 for an unknown group, so 2 stays distinct as the sign of an
    // exception or a missing proxy.
    return guarded<int>("getGroupState", m_proxy, 2,
                        [&](CUploadManagerProxy& p) { return p.getGroupState(groupId, state); });
}

void CUploadManager::pauseGroup(int groupId)
{
    guardedVoid("pauseGroup", m_proxy, [&](CUploadManagerProxy& p) { p.pauseGroup(groupId); });
}

void CUploadManager::resumeGroup(int groupId)
{
    guardedVoid("resumeGroup", m_proxy, [&](CUploadManagerProxy& p) { p.resumeGroup(groupId); });
}

void CUploadManager::cancelGroup(int groupId)
{
    guardedVoid("cancelGroup", m_proxy, [&](CUploadManagerProxy& p) { p.cancelGroup(groupId); });
}

void CUploadManager::fetchGroupsInfo(std::vector<GroupState>& states)
{
    // The proxy appends straight into the caller's vector, so states added before an exception
    // remain in it.
    guardedVoid("fetchGroupsInfo", m_proxy, [&](CUploadManagerProxy& p) { p.fetchGroupsInfo(states); });
}

std::size_t CUploadManager::getGroupsCount()
{
    return guarded<std::size_t>("getGroupsCount", m_proxy, 0,
                                [](CUploadManagerProxy& p) { return p.getGroupsCount(); });
}

bool CUploadManager::hasActiveTransfers()
{
    return guarded<bool>("hasActiveTransfers", m_proxy, false,
                         [](CUploadManagerProxy& p) { return p.hasActiveTransfers(); });
}

void CUploadManager::startup()
{
    guardedVoid("startup", m_proxy, [](CUploadManagerProxy& p) { p.startup(); });
}

void CUploadManager::shutdown()
{
    // The proxy outlives this call and is deleted by the destructor, so groups and configuration
    // can still be queried afterwards.
    guardedVoid("shutdown", m_proxy, [](CUploadManagerProxy& p) { p.shutdown(); });
}

} // namespace bm_transfers
