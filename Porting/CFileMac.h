#pragma once

#include "Porting/CFilePosix.h"

namespace bm_transfers
{

// The platform's local file: the stdio file with a seek that takes 64-bit offsets.
class CFileMac : public CFilePosix
{
public:
    bool Seek(long long offset) override;
};

} // namespace bm_transfers
