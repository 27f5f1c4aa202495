#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>

namespace bm_transfers
{

class ITransferChannel;
class ITransferFile;
class ITransferGroup;

// What every engine offers its groups, whatever their kind; the engines implement it as a virtual base
// shared with their own callback interface. Groups hold a pointer to it and do not own the engine.
//
// Each request operation (here and in the two derived interfaces) copies what it is given into one
// request on the engine's queue and returns at once; the request runs later on the engine's worker. It
// takes only the queue's lock, so a group may call it with its own lock held.
class ITransferEngineCallback
{
public:
    // Payload of the add-a-channel request.
    struct ChannelInfo
    {
        Poco::SharedPtr<ITransferChannel> channel;
        // The state the channel is to be added in, an ITransferChannel::State value.
        std::uint32_t state = 0;
    };

    // Payload of the resume-a-group request.
    struct GroupResumeInfo
    {
        ITransferGroup* group = nullptr;
        bool automatic = false;
    };

    virtual ~ITransferEngineCallback() = default;

    // Posts the resume of the group (automatic: the restarter's).
    virtual void requestGroupResume(ITransferGroup* group, bool automatic) = 0;
    // Whether any channel the engine holds belongs to the file; answers at once, under the engine's lock.
    // A group asks it with its own lock held only on the engine's worker thread.
    virtual bool hasFile(ITransferFile* file) = 0;
};

} // namespace bm_transfers
