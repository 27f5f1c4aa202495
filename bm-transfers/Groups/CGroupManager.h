#pragma once

#include "bm-transfers/Groups/CGroupManagerBase.h"

#include <Poco/SharedPtr.h>

#include <memory>

namespace bm_transfers
{

class CFileProgressSender;
class IUploadFileFactory;

// The upload manager's registry of upload groups.
class CGroupManager : public CGroupManagerBase
{
public:
    CGroupManager();
    ~CGroupManager() override;

    // The sender every upload group created from now on reports its files' progress to.
    void setFileProgressSender(Poco::SharedPtr<CFileProgressSender>& sender);
    // The factory of file objects that every upload group created from now on receives, unless its
    // creation record brings one.
    void setFileFactory(std::shared_ptr<IUploadFileFactory> factory);

protected:
    ITransferGroup* onGroupCreate(GroupInitParams& params) override;
    ITransferGroup* onGroupCreate(CGroupsDbInfoBase::GroupInfo& row, void* subscriber, std::uint64_t minMultipartSize,
                                  bool verify) override;
    void getGroupInfos(CDatabaseDumpAnalyzer& analyzer,
                       std::vector<Poco::SharedPtr<CGroupsDbInfoBase::GroupInfo>>& out) override;

private:
    Poco::SharedPtr<CFileProgressSender> m_fileProgressSender;
    std::shared_ptr<IUploadFileFactory> m_fileFactory;
};

} // namespace bm_transfers
