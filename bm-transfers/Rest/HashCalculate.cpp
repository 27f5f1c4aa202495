#include "bm-transfers/Rest/HashCalculate.h"

#include <Poco/DigestEngine.h>
#include <Poco/File.h>
#include <Poco/MD5Engine.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace bm_transfers
{
namespace hash_calculate
{

namespace
{

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Feeds the range into the engine. False when the file cannot be opened, the range does not lie
// within the file, or a read ends early (the file shrank, a read error).
bool Md5CalculateInitInternal(Poco::MD5Engine& engine, std::string& path, unsigned long long offset,
                              unsigned long long length)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    const unsigned long long size = static_cast<unsigned long long>(Poco::File(path).getSize());
    if (offset > size)
        return false;
    if (offset != 0 && fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    unsigned long long remaining = size - offset;
    if (length != 0 && length <= remaining)
        remaining = length;

    unsigned char buffer[1024];
    while (remaining > 0)
    {
        const std::size_t want = remaining < sizeof(buffer) ? static_cast<std::size_t>(remaining) : sizeof(buffer);
        const std::size_t got = std::fread(buffer, 1, want, file.get());
        if (got == 0)
            return false;
        engine.update(buffer, got);
        remaining -= got;
    }
    return true;
}

bool digestOf(Poco::DigestEngine::Digest& digest, std::string& path, unsigned long long offset,
              unsigned long long length)
{
    try
    {
        Poco::MD5Engine engine;
        if (!Md5CalculateInitInternal(engine, path, offset, length))
            return false;
        digest = engine.digest();
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace

bool Md5CalculateFile(std::string& md5Hex, std::string& path, unsigned long long offset, unsigned long long length)
{
    Poco::DigestEngine::Digest digest;
    if (!digestOf(digest, path, offset, length))
        return false;
    md5Hex = Poco::DigestEngine::digestToHex(digest);
    return true;
}

bool Md5CalculateFile(std::vector<unsigned char>& md5, std::string& path, unsigned long long offset,
                      unsigned long long length)
{
    Poco::DigestEngine::Digest digest;
    if (!digestOf(digest, path, offset, length))
        return false;
    md5.assign(digest.begin(), digest.end());
    return true;
}

} // namespace hash_calculate
} // namespace bm_transfers
