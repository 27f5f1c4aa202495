#pragma once

#include <Poco/Any.h>
#include <Poco/Path.h>

#include <cstdint>
#include <vector>

namespace bremmel
{

// The files of a drag, in the order the browser lists them.
struct FileData
{
    std::vector<Poco::Path> paths;
};

// What is dragged over the browser window, as the page bridges' drag handlers see it.
struct DragData
{
    enum Kind : std::int32_t
    {
        // Anything else: a link, plain text.
        Other = 0,
        // `data` holds a FileData.
        Files = 1,
        // An HTML fragment, usually dragged from the page itself; the page handles it.
        HtmlFragment = 2,
    };

    std::int32_t kind = Other;
    // A FileData for Files; empty otherwise.
    Poco::Any data;
};

} // namespace bremmel
