#include "bm-transfers/Downloads/CDownloadFile.h"

#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Store/CDownloadChannelsDbInfo.h"
#include "bm-transfers/Store/CDownloadFilesDbInfo.h"

namespace bm_transfers
{

void CDownloadFile::removeFromDb(std::set<std::string>& fileIds)
{
    if (fileIds.empty())
        return;
    CDatabase* database = CDatabase::getInstance();
    if (!database)
        return;
    Poco::SharedPtr<CDownloadFilesDbInfo> files = database->getDownloadFilesInfo();
    if (files)
        files->remove(fileIds);
    Poco::SharedPtr<CDownloadChannelsDbInfo> channels = database->getDownloadChannelsInfo();
    if (channels)
        channels->remove(fileIds);
}

} // namespace bm_transfers
