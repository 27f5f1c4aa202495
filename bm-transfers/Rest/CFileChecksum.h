#pragma once

#include <string>

namespace bm_transfers
{

// A checksum as the server reports it: 32 hex digits of an MD5 digest, or a multi-part ETag
// "<digest>-<part count>".
class CFileChecksum
{
public:
    explicit CFileChecksum(std::string&& checksum);
    explicit CFileChecksum(std::string& checksum);

    // True for the multi-part form: longer than 32 characters with "-" at index 32.
    bool isMultipart();
    std::string& getChechsum();

private:
    std::string m_checksum;
};

} // namespace bm_transfers
