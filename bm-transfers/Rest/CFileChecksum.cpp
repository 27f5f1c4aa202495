/*
 * Holds one checksum string, copied or moved in, and tells its form by shape alone.
 */
#include "bm-transfers/Rest/CFileChecksum.h"

#include <utility>

namespace bm_transfers
{

CFileChecksum::CFileChecksum(std::string&& checksum) : m_checksum(std::move(checksum)) {}

CFileChecksum::CFileChecksum(std::string& checksum) : m_checksum(checksum) {}

bool CFileChecksum::isMultipart()
{
    // The size test comes first so that index 32 exists.
    return m_checksum.size() > 32 && m_checksum[32] == '-';
}

std::string& CFileChecksum::getChechsum()
{
    return m_checksum;
}

} // namespace bm_transfers
