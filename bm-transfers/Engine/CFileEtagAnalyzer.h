#pragma once

#include <string>

namespace bm_transfers
{

// Tells a stored object kept in one piece from one kept in parts by its ETag: a multi-part ETag is an
// MD5 hex text, "-" and the part count; any other text, the empty one included, is single-part.
class CFileEtagAnalyzer
{
public:
    explicit CFileEtagAnalyzer(const std::string& etag);

    bool isSinglePart() const;

private:
    std::string m_etag;
};

} // namespace bm_transfers
