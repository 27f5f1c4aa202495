/*
 * Looks up the configured application folder, converts it to UTF-8 and tries to create it before
 * handing it out.
 */
#include "bm-transfers/Foundation/AppFilesPath.h"

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "shims/bmt-core/StringConvert.h"

#include <Poco/File.h>

namespace bm_transfers
{

void getAppFilesPathHelper(std::string& path)
{
    const std::wstring folder = CBmTransfersGlobalConfig::getInstance()->getAppFilesPath();
    if (folder.empty())
        return;
    std::string utf8;
    string_convert::WStringToString(folder, utf8);
    try
    {
        Poco::File(utf8).createDirectories();
    }
    catch (const std::exception&)
    {
    }
    // Reached even when creation failed, so path may name a missing folder.
    path = utf8;
}

} // namespace bm_transfers
