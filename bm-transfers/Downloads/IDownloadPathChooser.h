#pragma once

#include <string>

namespace bm_transfers
{

// Chooses the folder of a new download group: the requested location resolved, with the summary made
// safe as a folder name; a folder that holds this bucket's metadata file is reused, one that holds
// another bucket's leads to another name; a missing folder is created with its metadata file. The
// download folder choice plugs in here.
class IDownloadPathChooser
{
public:
    virtual ~IDownloadPathChooser() = default;

    // The folder; throws when none can be chosen.
    virtual std::string getValidDownloadPathForBucketId(const std::string& bucketId, std::string& downloadPath,
                                                        std::string& summary, std::string& properties) = 0;
};

} // namespace bm_transfers
