#pragma once

#include <json/value.h>

#include <string>

namespace bm_transfers
{

// The content of a download folder's metadata file: {"bucket":{"id":...},"properties":...}.
// A null value until something is set or read.
class CFolderMetadataFileContent : public Json::Value
{
public:
    static const char* const BUCKET_KEY;
    static const char* const ID_KEY;
    static const char* const PROPERTIES_KEY;

    // "bucket"."id", or empty when it is missing or no string.
    std::string getBucketId() const;
    void setBucketId(const std::string& id);
    // "properties", or empty when it is missing or no string.
    std::string getBucketProps() const;
    // An empty text is only logged; "properties" stays as it was.
    void setBucketProps(const std::string& props);

    // One compact line, ending in a line feed; every text keeps its bytes, UTF-8 or not.
    std::string toString() const;
    // Reads the first JSON value of text into this object; false for empty or malformed text, and
    // then the object is null.
    bool fromString(const std::string& text);
};

} // namespace bm_transfers
