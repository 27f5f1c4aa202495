#include "bm-transfers/Engine/GroupInitParams.h"

#include "bm-transfers/Downloads/IDownloadFileFactory.h"
#include "bm-transfers/Downloads/IDownloadPathChooser.h"
#include "bm-transfers/Rest/CFileProgressSender.h"
#include "bm-transfers/Uploads/IUploadFileFactory.h"

namespace bm_transfers
{

// Defined here, where the progress sender and the factories are complete types, so that users of the records need not
// include it.
GroupInitParams::GroupInitParams() = default;
GroupInitParams::GroupInitParams(const GroupInitParams&) = default;
GroupInitParams& GroupInitParams::operator=(const GroupInitParams&) = default;
GroupInitParams::~GroupInitParams() = default;

UploadGroupInitParams::UploadGroupInitParams() = default;
UploadGroupInitParams::UploadGroupInitParams(const UploadGroupInitParams&) = default;
UploadGroupInitParams& UploadGroupInitParams::operator=(const UploadGroupInitParams&) = default;
UploadGroupInitParams::~UploadGroupInitParams() = default;

DownloadGroupInitParams::DownloadGroupInitParams() = default;
DownloadGroupInitParams::DownloadGroupInitParams(const DownloadGroupInitParams&) = default;
DownloadGroupInitParams& DownloadGroupInitParams::operator=(const DownloadGroupInitParams&) = default;
DownloadGroupInitParams::~DownloadGroupInitParams() = default;

} // namespace bm_transfers
