/*
 * Shared ownership kept by a count inside the object itself. A class derives from
 * CefBaseRefCounted and puts IMPLEMENT_REFCOUNTING in its body, which gives it a CefRefCount and
 * the four overrides; CefRefPtr then calls AddRef and Release through those virtuals. A new object
 * starts at 0, the first CefRefPtr takes it to 1, and the Release that returns it to 0 deletes it.
 * Because the count travels with the object, separate CefRefPtrs may be built from the same raw
 * pointer and still agree.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

// Reference counting of the browser framework: every object the framework hands out or takes derives
// from CefBaseRefCounted and lives as long as some CefRefPtr holds it.

class CefBaseRefCounted
{
public:
    // Const, like the other three, so that a reference to a const object can be counted too.
    virtual void AddRef() const = 0;
    // True when this call released the last reference and deleted the object.
    virtual bool Release() const = 0;
    // Another holder may change the count right after the answer, so it is only firm when the
    // caller itself owns that one reference.
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    // Protected, so code holding a base pointer cannot delete the object past the count; Release
    // does it.
    virtual ~CefBaseRefCounted() = default;
};

// The atomic counter behind IMPLEMENT_REFCOUNTING; starts at 0.
class CefRefCount
{
public:
    // Relaxed order is enough here: whoever adds a reference can already reach the object, and
    // nothing is decided from the count.
    void AddRef() const { m_count.fetch_add(1, std::memory_order_relaxed); }
    // fetch_sub returns the value before the subtraction, so 1 means none is left. With two
    // holders on two threads, one sees 2 and the other sees 1, so a single thread deletes. The
    // acquire-release order makes the other holders' earlier writes visible before the destructor
    // runs.
    bool Release() const { return m_count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return m_count.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return m_count.load(std::memory_order_acquire) > 0; }

private:
    // Mutable because the counting operations are const.
    mutable std::atomic<int> m_count{0};
};

// Gives a class the four counting operations of every reference-counted base it derives from.
#define IMPLEMENT_REFCOUNTING(ClassName)                                                                               \
public:                                                                                                                \
    void AddRef() const override                                                                                       \
    {                                                                                                                  \
        m_refCount.AddRef();                                                                                           \
    }                                                                                                                  \
    bool Release() const override                                                                                      \
    {                                                                                                                  \
        if (m_refCount.Release())                                                                                      \
        {                                                                                                              \
            delete static_cast<const ClassName*>(this);                                                                \
            return true;                                                                                               \
        }                                                                                                              \
        return false;                                                                                                  \
    }                                                                                                                  \
    bool HasOneRef() const override                                                                                    \
    {                                                                                                                  \
        return m_refCount.HasOneRef();                                                                                 \
    }                                                                                                                  \
    bool HasAtLeastOneRef() const override                                                                             \
    {                                                                                                                  \
        return m_refCount.HasAtLeastOneRef();                                                                          \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    CefRefCount m_refCount

// A counted reference: adds one on taking an object and releases it when let go.
template <class T> class CefRefPtr
{
public:
    CefRefPtr() = default;
    CefRefPtr(std::nullptr_t) {}
    // Takes a new object from 0 to 1. A temporary reference to `this` inside a constructor would
    // go from 0 to 1 and back to 0, deleting the object while it is being built.
    CefRefPtr(T* object) : m_ptr(object)
    {
        if (m_ptr)
            m_ptr->AddRef();
    }
    CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.m_ptr) {}
    // Takes over the other's reference without touching the count; the other must become null or
    // its destructor would release the same reference again.
    CefRefPtr(CefRefPtr&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    // Compiles only where U* converts to T*, such as derived to base, and adds a reference of its
    // own.
    template <class U> CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
    ~CefRefPtr()
    {
        if (m_ptr)
            m_ptr->Release();
    }

    // The argument is taken by value, so the new object is held before the old one is let go; the
    // old one leaves in `other` and is released by its destructor. This order keeps
    // self-assignment correct, and also the case where the old object held the last reference to
    // the new one.
    CefRefPtr& operator=(CefRefPtr other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    CefRefPtr& operator=(T* object) { return *this = CefRefPtr(object); }

    void swap(CefRefPtr& other) noexcept { std::swap(m_ptr, other.m_ptr); }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    // Lets a reference be passed as a raw pointer, compared or tested for null. No count is added,
    // so the raw pointer is good only while some CefRefPtr still holds the object.
    operator T*() const { return m_ptr; }

private:
    // When not null, it stands for exactly one count on the object.
    T* m_ptr = nullptr;
};

// The name some of the framework's interfaces use for the same reference.
template <class T> using scoped_refptr = CefRefPtr<T>;
