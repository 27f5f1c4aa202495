#pragma once

#include "bm-transfers/Managers/CTransferManagerBase.h"

namespace bremmel
{

// Feature 4 of a query handler: takes the callback that collects every group's progress.
class ITransferProgressReporter
{
public:
    class IProgressCallback
    {
    public:
        virtual void onTransferProgress(const bm_transfers::CTransferManagerBase::GroupState& state) = 0;

    protected:
        ~IProgressCallback() = default;
    };

    virtual void setProgressCallback(IProgressCallback* callback) = 0;

protected:
    ~ITransferProgressReporter() = default;
};

} // namespace bremmel
