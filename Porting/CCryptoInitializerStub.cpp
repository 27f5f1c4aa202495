/*
 * Creates the crypto initializer on the heap; its two steps are empty.
 */
#include "Porting/CCryptoInitializerStub.h"

namespace bm_transfers
{

ICryptoInitializer* ICryptoInitializer::create()
{
    return new CCryptoInitializerStub;
}

void CCryptoInitializerStub::init() {}

void CCryptoInitializerStub::uninit() {}

} // namespace bm_transfers
