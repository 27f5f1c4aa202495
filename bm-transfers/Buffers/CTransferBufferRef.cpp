/*
 * Ties a lent buffer to a scope: the holder works on it through the reference, and the destructor
 * returns it to the manager. A non-null m_manager marks the duty to return it. The manager is held
 * as a plain pointer and must outlive the reference.
 */
#include "bm-transfers/Buffers/CTransferBufferRef.h"

#include "bm-transfers/Buffers/ITransferBufferManager.h"
#include "bm-transfers/Foundation/BmLog.h"

#include <exception>

namespace bm_transfers
{

CTransferBufferRef::CTransferBufferRef(ITransferBufferManager* manager, CTransferBuffer& buffer)
    : m_buffer(&buffer), m_manager(manager)
{}

CTransferBufferRef::CTransferBufferRef(CTransferBufferRef&& other) noexcept
    : m_buffer(other.m_buffer), m_manager(other.m_manager)
{
    // The source keeps its buffer pointer but loses the duty to return it, so the buffer goes back
    // once.
    other.m_manager = nullptr;
}

CTransferBufferRef& CTransferBufferRef::operator=(CTransferBufferRef&& other) noexcept
{
    // Without this check a self-move would give the buffer back while it is still in use.
    if (this != &other)
    {
        giveBack();
        m_buffer = other.m_buffer;
        m_manager = other.m_manager;
        other.m_manager = nullptr;
    }
    return *this;
}

CTransferBufferRef::~CTransferBufferRef()
{
    giveBack();
}

CTransferBuffer* CTransferBufferRef::operator->() const
{
    return m_buffer;
}

CTransferBuffer& CTransferBufferRef::get() const
{
    return *m_buffer;
}

void CTransferBufferRef::giveBack() noexcept
{
    ITransferBufferManager* manager = m_manager;
    // Cleared before the call, so a second giveBack does nothing.
    m_manager = nullptr;
    if (!manager)
        return;
    try
    {
        manager->releaseBuffer(*m_buffer);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Unable to give back transfer buffer: " << e.what());
    }
}

} // namespace bm_transfers
