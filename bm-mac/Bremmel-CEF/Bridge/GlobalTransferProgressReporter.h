#pragma once

#include "bm-mac/Bremmel-CEF/Bridge/ITransferProgressReporter.h"

#include <map>
#include <mutex>
#include <string>

namespace bremmel
{

class IGlobalProgressBar;

// Shows the progress of one transfer group at a time on the dock-tile bar, from the group states it
// is fed; hides the bar when every known group has finished. Callable from any thread.
class GlobalTransferProgressReporter final : public ITransferProgressReporter::IProgressCallback
{
public:
    // The bar is not owned and must outlive the reporter; a null bar throws CNullPointerException.
    explicit GlobalTransferProgressReporter(IGlobalProgressBar* progressBar);
    ~GlobalTransferProgressReporter();

    void onTransferProgress(const bm_transfers::CTransferManagerBase::GroupState& state) override;

private:
    // m_lock guards every member below; the bar is called with it held.
    std::mutex m_lock;
    std::map<std::string, bm_transfers::CTransferManagerBase::GroupState> m_groups;
    std::string m_activeBucket;
    IGlobalProgressBar* m_progressBar;
    int m_shownState = 0;
};

} // namespace bremmel
