/*
 * Makes the local file object and replaces only its seek; opening, reading, writing and closing
 * stay with CFilePosix.
 */
#include "Porting/CFileMac.h"

#include <sys/types.h>

#include <new>

namespace bm_transfers
{

ILocalFile* ILocalFile::create()
{
    return new (std::nothrow) CFileMac;
}

bool CFileMac::Seek(long long offset)
{
    if (!m_file)
        return false;
    return fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

} // namespace bm_transfers
