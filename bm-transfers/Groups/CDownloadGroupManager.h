#pragma once

#include "bm-transfers/Groups/CGroupManagerBase.h"

#include <memory>

namespace bm_transfers
{

class IDownloadFileFactory;
class IDownloadPathChooser;

// The download manager's registry of download groups.
class CDownloadGroupManager : public CGroupManagerBase
{
public:
    CDownloadGroupManager();
    ~CDownloadGroupManager() override;

    // What every download group created from now on receives, unless its creation record brings its
    // own: the factory of its file objects and the chooser of a new group's folder.
    void setFileFactory(std::shared_ptr<IDownloadFileFactory> factory);
    void setPathChooser(std::shared_ptr<IDownloadPathChooser> chooser);

protected:
    ITransferGroup* onGroupCreate(GroupInitParams& params) override;
    ITransferGroup* onGroupCreate(CGroupsDbInfoBase::GroupInfo& row, void* subscriber, std::uint64_t minMultipartSize,
                                  bool verify) override;
    void getGroupInfos(CDatabaseDumpAnalyzer& analyzer,
                       std::vector<Poco::SharedPtr<CGroupsDbInfoBase::GroupInfo>>& out) override;

private:
    std::shared_ptr<IDownloadFileFactory> m_fileFactory;
    std::shared_ptr<IDownloadPathChooser> m_pathChooser;
};

} // namespace bm_transfers
