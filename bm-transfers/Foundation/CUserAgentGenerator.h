#pragma once

#include <string>

namespace bm_transfers
{

// The library's own User-Agent: "bm-transfers <library version> - <OS version>".
class CUserAgentGenerator
{
public:
    static void generate(std::string& userAgent);
};

} // namespace bm_transfers
