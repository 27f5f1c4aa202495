/*
 * Joins the library and system version texts into one string; without version information both
 * stay empty and the result is "bm-transfers  - ".
 */
#include "bm-transfers/Foundation/CUserAgentGenerator.h"

#include "bm-transfers/Foundation/CVersionInfo.h"

namespace bm_transfers
{

void CUserAgentGenerator::generate(std::string& userAgent)
{
    std::string selfVersion;
    std::string osVersion;
    if (const CVersionInfo* info = CVersionInfo::getInstance())
    {
        info->getSelfVersion(selfVersion);
        info->getOsVersion(osVersion);
    }
    userAgent = "bm-transfers " + selfVersion + " - " + osVersion;
}

} // namespace bm_transfers
