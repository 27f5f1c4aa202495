/*
 * Joins the service with its helpdesk, account and health routes and fills it from a JSON seed.
 * seed() works in two passes: the parse helpers turn the document into local lists and throw at
 * the first fault, and only then do the lists go to the account routes and the state. The helpers
 * pass a position such as "buckets[0].files[1]" down, so that the error can name the member.
 */
#include "tools/fake-service/StandaloneService.h"

#include "tools/fake-service/ServiceExchange.h"

#include <json/reader.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fake_service
{

namespace
{

// A parsed file, held back until the whole document has been accepted. A partSize of 0 means that
// the content is stored as one object.
struct SeedFile
{
    std::string id;
    std::string bytes;
    std::uint64_t partSize = 0;
};

struct SeedBucket
{
    Bucket bucket;
    std::vector<SeedFile> files;
};

// Ends every failed check by throwing, so the callers need no else branch. A user without an id
// gives "seed: users[0].userId: is missing".
[[noreturn]] void invalid(const std::string& where, const std::string& what)
{
    throw std::invalid_argument("seed: " + where + ": " + what);
}

void checkObject(const Json::Value& value, const std::string& where)
{
    if (!value.isObject())
        invalid(where, "must be an object");
}

const Json::Value& listMember(const Json::Value& object, const char* name, const std::string& where)
{
    // The function returns a reference, so the empty list used for an absent member has to outlive
    // the call.
    static const Json::Value empty(Json::arrayValue);
    if (!object.isMember(name))
        return empty;
    if (!object[name].isArray())
        invalid(where + "." + name, "must be an array");
    return object[name];
}

std::string textMember(const Json::Value& object, const char* name, const std::string& where, bool required)
{
    if (!object.isMember(name))
    {
        if (required)
            invalid(where + "." + name, "is missing");
        // An empty result can only mean an absent member, because a present but empty text is
        // refused below. parseBucket() relies on this to tell whether a status was given.
        return std::string();
    }
    if (!object[name].isString() || object[name].asString().empty())
        invalid(where + "." + name, "must be a non-empty text");
    return object[name].asString();
}

std::uint64_t sizeMember(const Json::Value& object, const char* name, const std::string& where)
{
    const Json::Value& value = object[name];
    // Negative and fractional numbers fail here, and so does an absent member, which reads as
    // null.
    if (!value.isUInt64() || value.isBool())
        invalid(where + "." + name, "must be a whole number of bytes");
    // The limit itself, 1073741824, is still accepted. It bounds what patternBytes() allocates and
    // applies to partSize as well.
    if (value.asUInt64() > StandaloneService::kMaxSeedFileSize)
        invalid(where + "." + name, "is larger than " + std::to_string(StandaloneService::kMaxSeedFileSize));
    return value.asUInt64();
}

// A fixed pattern, so that a downloaded file can be checked against a known digest.
std::string patternBytes(std::uint64_t size)
{
    std::string bytes(size, '\0');
    // The alphabet repeats every 26 bytes, so a size of 28 gives "a" to "z" followed by "ab".
    for (std::uint64_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

SeedFile parseFile(const Json::Value& value, const std::string& where)
{
    checkObject(value, where);
    SeedFile file;
    file.id = textMember(value, "id", where, true);
    const bool hasContent = value.isMember("content");
    // The two flags are equal when both members are given or when neither is, and both cases are
    // refused.
    if (hasContent == value.isMember("size"))
        invalid(where, "needs either \"content\" or \"size\"");
    if (hasContent)
    {
        // Only the type is checked, not the length, so that an empty file can be seeded;
        // textMember() would refuse it.
        if (!value["content"].isString())
            invalid(where + ".content", "must be a text");
        file.bytes = value["content"].asString();
    }
    else
    {
        file.bytes = patternBytes(sizeMember(value, "size", where));
    }
    if (value.isMember("partSize"))
    {
        file.partSize = sizeMember(value, "partSize", where);
        // putObject() takes 0 as "not in parts", which a seed expresses by leaving the member out.
        if (file.partSize == 0)
            invalid(where + ".partSize", "must be above 0");
    }
    return file;
}

SeedBucket parseBucket(const Json::Value& value, const std::string& where)
{
    static const char* const statuses[] = {"INITIALIZED", "EDITING", "COMPLETED", "EXPIRED", "DELETED", "ARCHIVED"};
    checkObject(value, where);
    SeedBucket seed;
    seed.bucket.id = textMember(value, "id", where, true);
    seed.bucket.token = textMember(value, "token", where, true);
    const std::string status = textMember(value, "status", where, false);
    // Without a status the bucket keeps the default of its type, EDITING.
    if (!status.empty())
    {
        bool known = false;
        for (const char* word : statuses)
            known = known || status == word;
        if (!known)
            invalid(where + ".status", "unknown status \"" + status + "\"");
        seed.bucket.status = status;
    }
    if (value.isMember("uploadAllowed"))
    {
        if (!value["uploadAllowed"].isBool())
            invalid(where + ".uploadAllowed", "must be true or false");
        seed.bucket.uploadAllowed = value["uploadAllowed"].asBool();
    }
    // The creation time is the moment of parsing; a seed has no member for it.
    seed.bucket.created = ServiceState::nowMs();
    const Json::Value& files = listMember(value, "files", where);
    for (Json::ArrayIndex i = 0; i < files.size(); ++i)
        seed.files.push_back(parseFile(files[i], where + ".files[" + std::to_string(i) + "]"));
    return seed;
}

} // namespace

// m_service is declared before the two route objects, so it is already built when they receive it
// and is destroyed after them.
StandaloneService::StandaloneService() : m_helpdesk(m_service), m_accounts(m_service)
{
    m_service.routes().add("GET", "/health", [](ServiceRequest&, ServiceReply& reply) {
        Json::Value result(Json::objectValue);
        result["status"] = "ok";
        reply.setJson(200, result);
    });
}

StandaloneService::~StandaloneService()
{
    // The helpdesk and account routes refer to their objects, which go before the service.
    m_service.stop();
}

void StandaloneService::seed(const Json::Value& document)
{
    checkObject(document, "document");
    for (const std::string& name : document.getMemberNames())
    {
        // A misspelt list name such as "user" is reported here instead of being skipped. Unknown
        // members deeper in the document are not looked for.
        if (name != "users" && name != "buckets")
            invalid("document", "unknown member \"" + name + "\"");
    }
    std::vector<std::pair<std::string, std::string>> users;
    const Json::Value& userList = listMember(document, "users", "document");
    for (Json::ArrayIndex i = 0; i < userList.size(); ++i)
    {
        const std::string where = "users[" + std::to_string(i) + "]";
        checkObject(userList[i], where);
        users.emplace_back(textMember(userList[i], "userId", where, true),
                           textMember(userList[i], "password", where, true));
    }
    std::vector<SeedBucket> buckets;
    const Json::Value& bucketList = listMember(document, "buckets", "document");
    for (Json::ArrayIndex i = 0; i < bucketList.size(); ++i)
        buckets.push_back(parseBucket(bucketList[i], "buckets[" + std::to_string(i) + "]"));

    // Nothing is added before this point, which is what keeps a refused document without effect.
    // New checks belong above it.
    for (const auto& user : users)
        m_accounts.addUser(user.first, user.second);
    for (const SeedBucket& seed : buckets)
    {
        // A repeated bucket id replaces the bucket record, but files already stored under that id
        // stay, since they sit in maps of their own.
        m_service.state().addBucket(seed.bucket);
        for (const SeedFile& file : seed.files)
            m_service.state().putObject(seed.bucket.id, file.id, file.bytes, file.partSize);
    }
}

void StandaloneService::seedFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::invalid_argument("seed: cannot read " + path);
    Json::CharReaderBuilder builder;
    Json::Value document;
    std::string errors;
    // Only the JSON syntax is judged here. A document that parses but is not an object is refused
    // by seed().
    if (!Json::parseFromStream(builder, in, &document, &errors))
        throw std::invalid_argument("seed: " + path + " is no JSON document: " + errors);
    seed(document);
}

std::vector<std::pair<std::string, std::string>> StandaloneService::routes()
{
    return m_service.routes().list();
}

} // namespace fake_service
