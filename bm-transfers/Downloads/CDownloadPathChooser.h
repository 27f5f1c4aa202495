#pragma once

#include "bm-transfers/Downloads/IDownloadPathChooser.h"

#include <string>

namespace bm_transfers
{

// Chooses the folder a new download group writes into: a folder named after the group inside the
// download location, marked with a metadata file naming the bucket. A folder that already belongs to
// the bucket is reused; any other entry of that name leads to "<name> (1)", "<name> (2)" and so on.
// Keeps no state; groups are created one at a time under the manager's lock.
class CDownloadPathChooser : public IDownloadPathChooser
{
public:
    // The most numbered names tried before the choice fails.
    static constexpr unsigned kMaxNumberedNames = 10000;

    // The folder to use, created with its metadata when it did not exist. The location is a local
    // path or a file or bookmark URL. Throws when the location is no absolute local path, when no free
    // name is found, or when the folder or its metadata file cannot be created.
    static std::string getValidDownloadPathForBucketId(const std::string& bucketId, std::string& downloadLocation,
                                                       const std::string& folderName, const std::string& properties);

    std::string getValidDownloadPathForBucketId(const std::string& bucketId, std::string& downloadPath,
                                                std::string& summary, std::string& properties) override;

    // The name made one safe path component: characters the platform forbids and "/" become spaces,
    // and a name that is empty or only dots (".", "..") has its dots replaced by "_".
    static std::string makeSafeFolderName(const std::string& name);
};

} // namespace bm_transfers
