/*
 * Wraps one stdio stream that Open acquires and Close or the destructor gives back. Reads, writes
 * and seeks share the stream's single position, and they answer false while no stream is held.
 */
#include "Porting/CFilePosix.h"

namespace bm_transfers
{

CFilePosix::~CFilePosix()
{
    Close();
}

bool CFilePosix::Open(const std::string& path, open_mode_t mode)
{
    if (path.empty())
        return false;
    // A second Open gives up the stream held so far rather than leaking it.
    Close();
    // Neither mode creates a missing file, and "r+b" keeps the existing contents.
    m_file = std::fopen(path.c_str(), mode == 0 ? "rb" : "r+b");
    return m_file != nullptr;
}

void CFilePosix::Close()
{
    if (m_file)
    {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

bool CFilePosix::WriteBuffer(const void* data, int size)
{
    if (!data || size <= 0 || !m_file)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t left = static_cast<std::size_t>(size);
    while (left > 0)
    {
        // A short write goes on from where it stopped: 6 of 10 bytes taken leaves 4 for the next
        // pass.
        const std::size_t written = std::fwrite(bytes, 1, left, m_file);
        if (written == 0)
            return false;
        bytes += written;
        left -= written;
    }
    return true;
}

bool CFilePosix::ReadBuffer(void* buffer, int size, unsigned& bytesRead)
{
    if (!buffer || size <= 0 || !m_file)
        return false;
    const std::size_t count = std::fread(buffer, 1, static_cast<std::size_t>(size), m_file);
    // End of file and a read error both answer false and leave bytesRead untouched; 3 bytes of 8
    // count as success.
    if (count == 0)
        return false;
    bytesRead = static_cast<unsigned>(count);
    return true;
}

bool CFilePosix::Seek(long long offset)
{
    if (!m_file)
        return false;
    return std::fseek(m_file, static_cast<long>(offset), SEEK_SET) == 0;
}

} // namespace bm_transfers
