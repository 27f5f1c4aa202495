#pragma once

#include "bm-transfers/Engine/DtError.h"

#include <string>

namespace bm_transfers
{

// Fetches a small document (a part manifest) with one GET over a connection of its own.
class CRemoteFileContentExtractor
{
public:
    // The body behind url, whatever the reply's status (an error page comes back as content, for the
    // caller's parser to refuse). 1 for a URL that is not http or https, 12 for a body above the
    // service's reply limit, the connection's codes otherwise.
    static dt_error getContent(const std::string& url, std::string& content);
};

} // namespace bm_transfers
