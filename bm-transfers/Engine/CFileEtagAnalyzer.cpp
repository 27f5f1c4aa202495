/*
 * Classifies an ETag by a dash anywhere in it; nothing else is checked.
 */
#include "bm-transfers/Engine/CFileEtagAnalyzer.h"

namespace bm_transfers
{

CFileEtagAnalyzer::CFileEtagAnalyzer(const std::string& etag) : m_etag(etag) {}

bool CFileEtagAnalyzer::isSinglePart() const
{
    return m_etag.find('-') == std::string::npos;
}

} // namespace bm_transfers
