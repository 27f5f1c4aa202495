#pragma once

#include "bm-transfers/Http/CCurlCachedHandle.h"
#include "bm-transfers/Http/CCurlHandle.h"

#include <Poco/Mutex.h>

#include <list>
#include <map>
#include <string>

namespace bm_transfers
{

template <class T> class CSingleton;

// Process-wide store of easy handles, lent per host so that a connection's handle (and the TLS session
// libcurl keeps in it) is reused by the next exchange with that host. A handle is lent to one borrower at
// a time; one marked invalid is destroyed when it comes back. The cache never trims idle handles.
// m_mutex guards the map and every list; it is a leaf lock.
class CCurlHandlesCache
{
public:
    struct HandleSpec
    {
        explicit HandleSpec(CCurlHandle& h) : handle(h) {}

        CCurlHandle handle;
        bool inUse = true;
        bool invalid = false;
    };

    CCurlHandlesCache();
    ~CCurlHandlesCache();
    CCurlHandlesCache(const CCurlHandlesCache&) = delete;
    CCurlHandlesCache& operator=(const CCurlHandlesCache&) = delete;

    // Lends a free handle of the host, or a new one (CCurlHandleCreateFailedException when none can be made).
    CCurlCachedHandle getHandle(const std::string& host);
    void releaseHandle(CCurlHandle& handle);
    void invalidateHandle(CCurlHandle& handle);
    // Forgets every handle: those not lent out are destroyed now (after the lock is released), those
    // lent out when they come back. The next getHandle of any host makes a new one. Tests start from
    // this known state.
    void dropAllHandles();

private:
    typedef std::list<HandleSpec> SpecList;

    CCurlHandle& createNewHandle(const std::string& host);
    CCurlHandle* getFreeCachedHandle(const std::string& host);
    bool findSpecByHandle(CCurlHandle& handle, SpecList::iterator& it, SpecList** list);

    std::map<std::string, SpecList> m_handles;
    Poco::FastMutex m_mutex;
};

} // namespace bm_transfers
