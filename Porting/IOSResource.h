#pragma once

#include <string>

namespace bm_transfers
{

// A file the user granted access to, reached through a bookmark URL ("bookmark://" followed by the
// Base64 of the bookmark data). The owner calls acquire() before using the file and release() when
// done, then deletes the object.
class IOSResource
{
public:
    virtual ~IOSResource() = default;

    // Starts access to the resolved file; nothing when the bookmark did not resolve.
    virtual void acquire() = 0;
    // Ends that access.
    virtual void release() = 0;
    // The resolved file URL; `url` stays as it was when nothing resolved.
    virtual void getUrl(std::string& url) = 0;

    // A new platform object for `url`, owned by the caller, or null when memory is short.
    static IOSResource* create(const std::string& url);
};

} // namespace bm_transfers
