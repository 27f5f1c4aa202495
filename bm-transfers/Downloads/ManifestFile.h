#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bm_transfers
{

// The part list of a file the service stores in parts, as its manifest document gives it.
struct ManifestFile
{
    // One stored part: its size, its number (1 for the first) and its ETag, the hex MD5 of its bytes.
    struct PartSpec
    {
        std::uint64_t size = 0;
        std::uint32_t number = 0;
        std::string eTag;
    };

    // In the order of the document.
    std::vector<PartSpec> parts;
    // The whole file's ETag.
    std::string eTag;
};

} // namespace bm_transfers
