#pragma once

#include "Porting/ICryptoInitializer.h"

namespace bm_transfers
{

// The platform's crypto needs no preparation: both steps do nothing.
class CCryptoInitializerStub : public ICryptoInitializer
{
public:
    void init() override;
    void uninit() override;
};

} // namespace bm_transfers
