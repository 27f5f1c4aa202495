/*
 * Lends handles out of per-host lists and tracks each loan with two flags. getHandle marks an
 * entry inUse under the lock, and releaseHandle later clears the mark, or erases the entry if it
 * was flagged invalid meanwhile. Loans point straight at list elements, which works because a
 * std::list never moves its elements when others are added or erased.
 */
#include "bm-transfers/Http/CCurlHandlesCache.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <iterator>

namespace bm_transfers
{

CCurlHandlesCache::CCurlHandlesCache() = default;

CCurlHandlesCache::~CCurlHandlesCache() = default;

CCurlCachedHandle CCurlHandlesCache::getHandle(const std::string& host)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    CCurlHandle* handle = getFreeCachedHandle(host);
    if (handle)
    {
        BM_LOG_TRACE("Reusing curl handle: true");
        return CCurlCachedHandle(*handle, *this);
    }
    BM_LOG_TRACE("Reusing curl handle: false");
    return CCurlCachedHandle(createNewHandle(host), *this);
}

CCurlHandle& CCurlHandlesCache::createNewHandle(const std::string& host)
{
    // Made before the map is touched, so a throw leaves no empty list behind. emplace_back then
    // takes the easy handle out of `fresh`, whose destructor has nothing left to free. The new
    // entry starts with inUse true, so it is already lent.
    CCurlHandle fresh(nullptr);
    SpecList& list = m_handles[host];
    list.emplace_back(fresh);
    return list.back().handle;
}

CCurlHandle* CCurlHandlesCache::getFreeCachedHandle(const std::string& host)
{
    auto found = m_handles.find(host);
    if (found == m_handles.end())
        return nullptr;
    for (HandleSpec& spec : found->second)
    {
        if (!spec.inUse)
        {
            spec.inUse = true;
            return &spec.handle;
        }
    }
    return nullptr;
}

bool CCurlHandlesCache::findSpecByHandle(CCurlHandle& handle, SpecList::iterator& it, SpecList** list)
{
    for (auto& entry : m_handles)
    {
        for (auto spec = entry.second.begin(); spec != entry.second.end(); ++spec)
        {
            // A loan does not pass its host, so every list is searched for the same libcurl
            // pointer.
            if (spec->handle.get() == handle.get())
            {
                it = spec;
                if (list)
                    *list = &entry.second;
                return true;
            }
        }
    }
    return false;
}

void CCurlHandlesCache::releaseHandle(CCurlHandle& handle)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    SpecList::iterator it;
    SpecList* list = nullptr;
    if (!findSpecByHandle(handle, it, &list))
        return;
    if (it->invalid)
        list->erase(it);
    else
        it->inUse = false;
}

void CCurlHandlesCache::dropAllHandles()
{
    SpecList idle;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        for (auto& entry : m_handles)
        {
            for (auto spec = entry.second.begin(); spec != entry.second.end();)
            {
                // Taken before the splice, which moves the node into `idle`; stepping on from
                // `spec` afterwards would walk that list instead.
                auto next = std::next(spec);
                if (spec->inUse)
                    spec->invalid = true;
                else
                    idle.splice(idle.end(), entry.second, spec);
                spec = next;
            }
        }
    }
    // The handles close their connections here, with no lock of the cache held.
    idle.clear();
}

void CCurlHandlesCache::invalidateHandle(CCurlHandle& handle)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    SpecList::iterator it;
    if (findSpecByHandle(handle, it, nullptr))
        it->invalid = true;
}

} // namespace bm_transfers
