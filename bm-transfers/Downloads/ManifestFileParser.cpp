/*
 * Reads a JSON manifest into the part list and the ETag of the whole file. The checks run from the
 * outside in: the text, the root object, the array, then every part, with the file's ETag last.
 * The first problem is logged and stops the parse, so the output may be partly filled on failure
 * and is only meaningful after success.
 */
#include "bm-transfers/Downloads/ManifestFileParser.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Rest/JsonReplyParser.h"

#include <json/value.h>

namespace bm_transfers
{

namespace
{

const char* const kWrongKey = "Manifest File Parser: key doesn't exist or has wrong format: ";

// A missing key and one of the wrong type give the same message and code.
dt_error wrongKey(const char* key)
{
    BM_LOG_ERROR(kWrongKey << key);
    return DT_ERR_FAILED;
}

} // namespace

dt_error ManifestFileParser::parse(const std::string& content, ManifestFile& manifest)
{
    if (content.empty())
    {
        BM_LOG_ERROR("Empty content passed to manifest file parser!");
        return DT_ERR_BAD_REQUEST;
    }
    Json::Value root;
    if (!json_reply::parse(content, root))
    {
        BM_LOG_ERROR("Failed to parse manifest file, invalid json!");
        return DT_ERR_FAILED;
    }
    // The object test must come first, since JsonCpp allows member lookups only on objects and
    // null values.
    if (!root.isObject() || !root.isMember("parts") || !root["parts"].isArray())
        return wrongKey("parts");
    const dt_error parts = parseParts(root["parts"], manifest.parts);
    if (parts != DT_SUCCESS)
        return parts;
    if (!root.isMember("eTag") || !root["eTag"].isString())
        return wrongKey("eTag");
    manifest.eTag = root["eTag"].asString();
    if (manifest.eTag.empty())
    {
        BM_LOG_ERROR("Manifest File Parser: File MD5 checksum is empty");
        return DT_ERR_FAILED;
    }
    return DT_SUCCESS;
}

dt_error ManifestFileParser::parseParts(Json::Value& parts, std::vector<ManifestFile::PartSpec>& out)
{
    if (parts.empty())
    {
        BM_LOG_ERROR("Manifest File Parser: parts array is empty");
        return DT_ERR_FAILED;
    }
    // Clearing first drops parts left from an earlier use of the vector; resizing then gives each
    // index a default entry to fill.
    out.clear();
    out.resize(parts.size());
    for (Json::ArrayIndex i = 0; i < parts.size(); ++i)
    {
        Json::Value& part = parts[i];
        if (!part.isObject())
        {
            BM_LOG_ERROR("Manifest File Parser: part with index " << i << " is not an object!");
            return DT_ERR_FAILED;
        }
        const dt_error result = parseSinglePart(part, out[i]);
        if (result != DT_SUCCESS)
            return result;
    }
    return DT_SUCCESS;
}

dt_error ManifestFileParser::parseSinglePart(Json::Value& part, ManifestFile::PartSpec& out)
{
    // Membership is tested before access because operator[] on a non-const value would insert a
    // null member. Negative, fractional or quoted sizes are refused, while 0 is accepted.
    if (!part.isMember("size") || !part["size"].isUInt64())
        return wrongKey("size");
    out.size = part["size"].asUInt64();
    // The number has to fit 32 bits, so 4294967296 is refused. Gaps, repeats and order are not
    // checked here.
    if (!part.isMember("number") || !part["number"].isUInt())
        return wrongKey("number");
    out.number = part["number"].asUInt();
    if (!part.isMember("eTag") || !part["eTag"].isString())
        return wrongKey("eTag");
    out.eTag = part["eTag"].asString();
    if (out.eTag.empty())
    {
        BM_LOG_ERROR("Manifest File Parser: checksum of part is empty!");
        return DT_ERR_FAILED;
    }
    return DT_SUCCESS;
}

} // namespace bm_transfers
