#pragma once

#include <string>

namespace bm_transfers
{

// A local file the library reads parts from or writes parts into. Offsets are 64-bit.
class ILocalFile
{
public:
    // 0 opens an existing file read-only; any other value opens an existing file for reading and
    // writing. Neither creates a missing file.
    typedef int open_mode_t;

    virtual ~ILocalFile() = default;

    virtual bool Open(const std::string& path, open_mode_t mode) = 0;
    virtual void Close() = 0;
    // Writes all `size` bytes; false for null data, a size of 0 or less, or a failed write.
    virtual bool WriteBuffer(const void* data, int size) = 0;
    // Reads up to `size` bytes; false when nothing could be read (end of file or error), and then
    // `bytesRead` keeps its value.
    virtual bool ReadBuffer(void* buffer, int size, unsigned& bytesRead) = 0;
    // Moves to an absolute position from the start of the file.
    virtual bool Seek(long long offset) = 0;

    // A new, closed platform file owned by the caller, or null when memory is short.
    static ILocalFile* create();
};

} // namespace bm_transfers
