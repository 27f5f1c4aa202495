#pragma once

namespace bm_transfers
{

class CTransferBuffer;
class ITransferBufferManager;

// The lease of one buffer: when it ends the buffer goes back to the manager that lent it. It moves but
// does not copy, so only the newest holder gives the buffer back. The manager must outlive the lease.
class CTransferBufferRef
{
public:
    // Takes over a buffer that `manager` has just lent.
    CTransferBufferRef(ITransferBufferManager* manager, CTransferBuffer& buffer);
    CTransferBufferRef(CTransferBufferRef&& other) noexcept;
    // Gives back the buffer held so far, then takes over the other's.
    CTransferBufferRef& operator=(CTransferBufferRef&& other) noexcept;
    CTransferBufferRef(const CTransferBufferRef&) = delete;
    CTransferBufferRef& operator=(const CTransferBufferRef&) = delete;
    ~CTransferBufferRef();

    CTransferBuffer* operator->() const;
    CTransferBuffer& get() const;

private:
    void giveBack() noexcept;

    CTransferBuffer* m_buffer;
    ITransferBufferManager* m_manager;
};

} // namespace bm_transfers
