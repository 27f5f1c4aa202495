#pragma once

#include <Poco/Mutex.h>

#include <memory>
#include <new>

namespace bm_transfers
{

// One lazily created instance of T per process. The statics are inline template members, so every
// deliverable that uses CSingleton<T> (the library and the application's executables) binds to the
// same mutex and instance at load time.
template <class T>
class CSingleton
{
public:
    // The one instance, created on first use; null only when memory is short. A throwing constructor
    // leaves no instance behind and the next call tries again.
    static T* getInstance()
    {
        Poco::FastMutex::ScopedLock lock(m_mtx);
        if (!m_instance)
            m_instance.reset(new (std::nothrow) T());
        return m_instance.get();
    }

    // Destroys the instance; the next getInstance() makes a fresh one. Pointers handed out before
    // are dangling afterwards.
    static void uninitialize()
    {
        std::unique_ptr<T> old;
        {
            Poco::FastMutex::ScopedLock lock(m_mtx);
            old.swap(m_instance);
        }
    }

private:
    static inline Poco::FastMutex m_mtx;
    static inline std::unique_ptr<T> m_instance;
};

} // namespace bm_transfers

