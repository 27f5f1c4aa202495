#pragma once

#include <Poco/ActiveMethod.h>

#include <condition_variable>
#include <exception>
#include <mutex>

namespace bm_transfers
{

// Runs a member function of its owner on Poco's default thread pool and keeps count of the runs
// started and not yet finished. An owner whose member function touches the owner's own members must
// call waitForPendingRuns() in its own destructor, before those members go; this destructor waits
// again, which then finds nothing left. m_mutex guards only the count.
template <class Params, class Owner> class CActiveClass
{
public:
    using Method = void (Owner::*)(const Params&);

    CActiveClass(Owner* owner, Method method)
        : m_owner(owner), m_method(method), m_active(this, &CActiveClass::internalActive)
    {}
    virtual ~CActiveClass() { waitForPendingRuns(); }
    CActiveClass(const CActiveClass&) = delete;
    CActiveClass& operator=(const CActiveClass&) = delete;

    // Starts one run; the caller may drop the result. A start that fails (no pool thread left) throws.
    Poco::ActiveResult<void> execActive(const Params& params)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_pending;
        try
        {
            return m_active(params);
        }
        catch (...)
        {
            --m_pending;
            throw;
        }
    }

protected:
    void waitForPendingRuns()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_pending == 0; });
    }

private:
    void internalActive(const Params& params)
    {
        // Lowers the count also when the member function throws; the exception then ends up in the
        // run's result object.
        struct Finish
        {
            CActiveClass& active;
            ~Finish()
            {
                std::lock_guard<std::mutex> lock(active.m_mutex);
                --active.m_pending;
                active.m_done.notify_all();
            }
        } finish{*this};
        (m_owner->*m_method)(params);
    }

    Owner* m_owner;
    Method m_method;
    Poco::ActiveMethod<void, Params, CActiveClass> m_active;
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_pending = 0;
};

} // namespace bm_transfers
