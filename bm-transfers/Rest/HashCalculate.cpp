#include "bm-transfers/Rest/HashCalculate.h"

#include "Porting/ILocalFile.h"

#include <Poco/DigestEngine.h>
#include <Poco/File.h>
#include <Poco/MD5Engine.h>

#include <exception>
#include <memory>

namespace bm_transfers
{
namespace hash_calculate
{

namespace
{

// Feeds the range into the engine. False when there is no file object, the file cannot be opened,
// the range does not lie within the file, or a read ends early (the file shrank, a read error): a
// digest of part of the range would pass for the file's.
bool Md5CalculateInitInternal(Poco::MD5Engine& engine, std::string& path, unsigned long long offset,
                              unsigned long long length)
{
    std::unique_ptr<ILocalFile> file(ILocalFile::create());
    if (!file)
        return false;
    if (!file->Open(path, 0))
        return false;
    const unsigned long long size = static_cast<unsigned long long>(Poco::File(path).getSize());
    if (offset > size)
        return false;
    if (offset != 0)
    {
        if (!file->Seek(static_cast<long long>(offset)))
            return false;
    }
    unsigned long long remaining = size - offset;
    if (length != 0 && length <= remaining)
        remaining = length;

    std::vector<unsigned char> buffer(1024);
    while (remaining > 0)
    {
        const int want = remaining < buffer.size() ? static_cast<int>(remaining) : static_cast<int>(buffer.size());
        unsigned got = 0;
        if (!file->ReadBuffer(buffer.data(), want, got) || got == 0)
            return false;
        engine.update(buffer.data(), got);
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
