#pragma once

#include "bm-transfers/Downloads/ManifestFile.h"
#include "bm-transfers/Engine/DtError.h"

#include <string>
#include <vector>

namespace Json
{
class Value;
}

namespace bm_transfers
{

// Reads a part manifest: {"parts": [{"size", "number", "eTag"}, ...], "eTag"}. Types are strict (a
// number given as a string is a format error); other keys are ignored. It reads what the document
// says: order, gaps and sizes are for the caller to judge.
class ManifestFileParser
{
public:
    // 0, 1 for empty content, 2 for text that is no JSON or breaks the format. On a failure the
    // manifest may hold what was read so far.
    static dt_error parse(const std::string& content, ManifestFile& manifest);
    static dt_error parseParts(Json::Value& parts, std::vector<ManifestFile::PartSpec>& out);
    static dt_error parseSinglePart(Json::Value& part, ManifestFile::PartSpec& out);
};

} // namespace bm_transfers
