#pragma once

#include <string>

namespace bm_transfers
{

class IOSResource;

// Turns the file URLs handed over by the page, security-scoped "bookmark" URLs among them, into local
// paths.
class CFileUrlResolver
{
public:
    // Sets path to the local path of url. A bookmark URL is resolved first and url replaced by the
    // file URL it names; when resource is not null the caller gets the resource with access still
    // started, and must release() and delete it. A text that is no URL throws Poco::SyntaxException.
    static void resolve(std::string& url, std::string& path, IOSResource** resource);
};

} // namespace bm_transfers
