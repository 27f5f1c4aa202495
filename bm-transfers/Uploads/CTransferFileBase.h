#pragma once

#include "bm-transfers/Uploads/ITransferFile.h"

#include <Poco/Mutex.h>

#include <atomic>

namespace bm_transfers
{

// What upload and download files share: the cancelled flag and the one file mutex that guards each
// file's own state. The flag is also read without the mutex (by a file's preparation task), so it is
// atomic.
//
// Lock order: a file's mutex comes after its group's. A file never holds it while it calls into its
// group, waits for its executor task, its file watcher or a channel, or makes a service call.
class CTransferFileBase : public virtual ITransferFile
{
public:
    CTransferFileBase() = default;
    ~CTransferFileBase() override = default;
    CTransferFileBase(const CTransferFileBase&) = delete;
    CTransferFileBase& operator=(const CTransferFileBase&) = delete;

    // Takes the file mutex and sets the cancelled flag (preCancelNoLock).
    void preCancel() override;

protected:
    // Sets the cancelled flag; the caller holds the file mutex.
    virtual void preCancelNoLock();
    bool isCancelled() const { return m_bCancelled.load(); }

    std::atomic<bool> m_bCancelled{false};
    Poco::FastMutex m_fileMutex;
};

} // namespace bm_transfers
