#pragma once

#include <string>
#include <vector>

namespace bm_transfers
{
namespace hash_calculate
{

// MD5 of the bytes [offset, offset + length) of the file at path; length 0 means up to the end.
// Answers false, leaving the output as it was, when the file cannot be opened or the range cannot be
// read whole: a digest is only ever of the complete range.
bool Md5CalculateFile(std::string& md5Hex, std::string& path, unsigned long long offset, unsigned long long length);
// The same range; the 16 raw digest bytes.
bool Md5CalculateFile(std::vector<unsigned char>& md5, std::string& path, unsigned long long offset,
                      unsigned long long length);

} // namespace hash_calculate
} // namespace bm_transfers
