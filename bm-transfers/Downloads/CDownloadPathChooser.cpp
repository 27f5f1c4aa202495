/*
 * Turns a download location and a group name into a folder marked as belonging to one bucket. The
 * location is first reduced to an absolute path and the name to a single path component; the
 * joined path is then tried plain and with rising numbers. An existing entry is reused only if its
 * metadata names the same bucket, and the first free name is created and marked, which lets a
 * later call recognise it.
 */
#include "bm-transfers/Downloads/CDownloadPathChooser.h"

#include "bm-transfers/Files/CFileUrlResolver.h"
#include "bm-transfers/Files/CFolderMetadataFile.h"
#include "bm-transfers/Files/CFolderMetadataFileContent.h"
#include "bm-transfers/Files/OsSafeFilenames.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersException.h"

#include <Poco/File.h>

#include <sys/stat.h>

#include <memory>

namespace bm_transfers
{

namespace
{

// Whether anything (a dangling link included) is at the path.
bool entryExists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

std::string resolveLocation(std::string& location)
{
    // A plain path is taken as written: the URL parser would decode "%" and cut at "?".
    std::string path;
    if (!location.empty() && location[0] == '/')
        path = location;
    else
        CFileUrlResolver::resolve(location, path, nullptr);
    if (path.empty() || path[0] != '/')
        throw CBmTransfersException("the download location is no absolute local path");
    // Trailing slashes go so that joining adds exactly one, but the root keeps its own: "/data//"
    // becomes "/data" and "/" stays.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool belongsToBucket(const std::string& folder, const std::string& bucketId)
{
    // A folder without metadata counts as foreign, even an empty one, so files that are already
    // there are never mixed with a download.
    if (!CFolderMetadataFile::hasFolderMetadataFile(folder))
        return false;
    std::unique_ptr<CFolderMetadataFileContent> content = CFolderMetadataFile(folder).parse();
    return content && content->getBucketId() == bucketId;
}

} // namespace

std::string CDownloadPathChooser::makeSafeFolderName(const std::string& name)
{
    std::string safe = name;
    os_safe_filenames::replaceUnsafeChars(safe);
    for (char& c : safe)
    {
        if (c == '/')
            c = ' ';
    }
    // The search also finds nothing in an empty name, so both cases land here: ".." becomes "__"
    // and "" becomes "_". Left alone, ".." would lead to the parent of the location.
    if (safe.find_first_not_of('.') == std::string::npos)
    {
        for (char& c : safe)
            c = '_';
        if (safe.empty())
            safe = "_";
    }
    return safe;
}

std::string CDownloadPathChooser::getValidDownloadPathForBucketId(const std::string& bucketId,
                                                                  std::string& downloadLocation,
                                                                  const std::string& folderName,
                                                                  const std::string& properties)
{
    const std::string location = resolveLocation(downloadLocation);
    const std::string base = (location == "/" ? std::string() : location) + "/" + makeSafeFolderName(folderName);
    std::string candidate = base;
    // Round 0 tries the plain name and the later ones add " (1)" up to " (10000)", so 10001 names
    // are tried before the throw.
    for (unsigned n = 0; n <= kMaxNumberedNames; ++n)
    {
        if (n != 0)
            candidate = base + " (" + std::to_string(n) + ")";
        // A link of that name that leads out of the location is as taken as any other entry.
        if (entryExists(candidate))
        {
            if (os_safe_filenames::isPathInsideFolder(location, candidate) && belongsToBucket(candidate, bucketId))
                return candidate;
            continue;
        }
        Poco::File(candidate).createDirectories();
        std::unique_ptr<CFolderMetadataFileContent> content(new CFolderMetadataFileContent());
        // This id is what belongsToBucket compares on a later call.
        content->setBucketId(bucketId);
        if (!properties.empty())
            content->setBucketProps(properties);
        CFolderMetadataFile(candidate).dump(std::move(content));
        BM_LOG_INFO("Download folder created for bucket " << bucketId);
        return candidate;
    }
    throw CBmTransfersException("no free download folder name is left");
}

std::string CDownloadPathChooser::getValidDownloadPathForBucketId(const std::string& bucketId,
                                                                  std::string& downloadPath, std::string& summary,
                                                                  std::string& properties)
{
    // The casts select the static overload; with plain non-const strings this override would match
    // better and call itself without end.
    return getValidDownloadPathForBucketId(bucketId, downloadPath, static_cast<const std::string&>(summary),
                                           static_cast<const std::string&>(properties));
}

} // namespace bm_transfers
