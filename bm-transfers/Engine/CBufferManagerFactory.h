#pragma once

namespace bm_transfers
{

class ITransferBufferManager;

// Picks the kind of buffer manager for a file.
class CBufferManagerFactory
{
public:
    // A fixed-size manager of `desiredBufferSize` when it is not 0, else one that sizes its buffers
    // from the measured speed. The caller owns the result; null when none can be made.
    static ITransferBufferManager* createBufferManager(unsigned long long desiredBufferSize);
};

} // namespace bm_transfers
