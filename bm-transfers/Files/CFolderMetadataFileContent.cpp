#include "bm-transfers/Files/CFolderMetadataFileContent.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>

namespace bm_transfers
{

const char* const CFolderMetadataFileContent::BUCKET_KEY = "bucket";
const char* const CFolderMetadataFileContent::ID_KEY = "id";
const char* const CFolderMetadataFileContent::PROPERTIES_KEY = "properties";

std::string CFolderMetadataFileContent::getBucketId() const
{
    if (!isObject())
        return std::string();
    const Json::Value* bucket = find(BUCKET_KEY, BUCKET_KEY + 6);
    if (!bucket || !bucket->isObject())
        return std::string();
    const Json::Value* id = bucket->find(ID_KEY, ID_KEY + 2);
    return id && id->isString() ? id->asString() : std::string();
}

void CFolderMetadataFileContent::setBucketId(const std::string& id)
{
    if (!isObject())
        Json::Value::operator=(Json::Value(Json::objectValue));
    Json::Value& bucket = (*this)[BUCKET_KEY];
    if (!bucket.isObject())
        bucket = Json::Value(Json::objectValue);
    bucket[ID_KEY] = id;
}

std::string CFolderMetadataFileContent::getBucketProps() const
{
    if (!isObject())
        return std::string();
    const Json::Value* props = find(PROPERTIES_KEY, PROPERTIES_KEY + 10);
    return props && props->isString() ? props->asString() : std::string();
}

void CFolderMetadataFileContent::setBucketProps(const std::string& props)
{
    if (props.empty())
    {
        BM_LOG_INFO("["
                    << "FolderMetadataFile"
                    << "] "
                    << "Bucket properties specified is an empty string");
        return;
    }
    if (!isObject())
        Json::Value::operator=(Json::Value(Json::objectValue));
    (*this)[PROPERTIES_KEY] = props;
}

std::string CFolderMetadataFileContent::toString() const
{
    // Texts are written byte for byte (only quotes, backslashes and control bytes are escaped): the
    // escaping writer decodes each text as UTF-8 first, and an id that is no UTF-8 would come back as
    // other bytes and no longer match its bucket.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, *this) + "\n";
}

bool CFolderMetadataFileContent::fromString(const std::string& text)
{
    Json::Value parsed;
    bool ok = false;
    try
    {
        Json::Reader reader;
        ok = reader.parse(text, parsed, false);
    }
    catch (const std::exception& e)
    {
        // Nesting beyond the reader's limit, for one.
        BM_LOG_ERROR("["
                     << "FolderMetadataFile"
                     << "] "
                     << "Metadata text refused: " << e.what());
        ok = false;
    }
    Json::Value::operator=(ok ? std::move(parsed) : Json::Value());
    return ok;
}

} // namespace bm_transfers
