#pragma once

#include "bm-transfers/Engine/DtError.h"

#include <list>
#include <string>

namespace bm_transfers
{

// Packs the files of an issue report into one zip archive: each file under its bare name, deflated
// at the maximum level, in list order.
class CZipArchieveCreator
{
public:
    // Writes the archive to zipPath, replacing any file there; a new archive is readable by its owner
    // only. 0, or 2 when a file cannot be read or the archive cannot be written (what was written
    // stays on disk).
    static dt_error compressFiles(const std::string& zipPath, const std::list<std::string>& files);
};

} // namespace bm_transfers
