#pragma once

#include "Porting/ILocalFile.h"

#include <cstdio>

namespace bm_transfers
{

// A local file over a C stdio stream.
class CFilePosix : public ILocalFile
{
public:
    CFilePosix() = default;
    ~CFilePosix() override;
    CFilePosix(const CFilePosix&) = delete;
    CFilePosix& operator=(const CFilePosix&) = delete;

    bool Open(const std::string& path, open_mode_t mode) override;
    void Close() override;
    bool WriteBuffer(const void* data, int size) override;
    bool ReadBuffer(void* buffer, int size, unsigned& bytesRead) override;
    bool Seek(long long offset) override;

protected:
    // The open stream; null while closed.
    FILE* m_file = nullptr;
};

} // namespace bm_transfers
