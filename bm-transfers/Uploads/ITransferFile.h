#pragma once

#include <Poco/SharedPtr.h>

#include <list>
#include <string>

namespace bm_transfers
{

class ITransferChannel;

// What engines and channels see of an upload or download file. A channel keeps a plain, non-owning
// pointer to its file as ITransferFile*.
class ITransferFile
{
public:
    virtual void getUid(std::string& uid) = 0;
    // The bucket id of the file's group; the string is left as it was when the file has no group.
    virtual void getBucketUid(std::string& bucketUid) = 0;
    virtual int getGroupId() = 0;
    // Appends the channels still to run (recorded state 1); takes no lock of its own.
    virtual void getChannelsToTransfer(std::list<Poco::SharedPtr<ITransferChannel>>& channels) = 0;
    // Takes the file's mutex and sets its cancel flag; no service call.
    virtual void preCancel() = 0;
    virtual ~ITransferFile() = default;
};

} // namespace bm_transfers
