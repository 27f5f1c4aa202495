#pragma once

#include <string>

namespace bm_transfers
{

// What every transfer group offers the parts around it: the engines, the group managers, the
// failed-groups restarter and the bucket-state check see a group only through this interface. Groups
// are shared through Poco::SharedPtr<ITransferGroup>; the restarter and an engine's resume request hold
// plain pointers, which the group withdraws (removeFailedGroup, its manager's list) before it goes.
class ITransferGroup
{
public:
    virtual ~ITransferGroup() = default;

    virtual void pauseGroup() = 0;
    // Posts a resume to the group's engine; the work happens later in resumeGroupAsync on the engine's
    // thread. automatic is true for the restarter's resume, which keeps the group's automatic-retry
    // counter; the user's resume (false) resets it. Takes no lock of the group.
    virtual void resumeGroup(bool automatic) = 0;
    virtual void cancelGroup() = 0;
    virtual bool isPaused() = 0;
    virtual void loadInfoFromDb() = 0;
    virtual void startup() = 0;
    // Marks every file completed and refreshes the group's state; takes no lock (the caller runs it
    // before the engine starts).
    virtual void markCompleted() = 0;
    // The subscriber, the manager's ICallback of the group's kind, as an untyped pointer; null
    // unsubscribes.
    virtual void setCallback(void* subscriber) = 0;
    virtual void getBucketId(std::string& out) = 0;
    virtual const std::string& getBucketId() = 0;
    virtual void getBucketToken(std::string& out) = 0;
    virtual int getId() = 0;
    // The resume itself, on the engine's thread under the group's lock.
    virtual void resumeGroupAsync(bool automatic) = 0;
    // Sets the automatic-retry counter; stores it in the group's row only when persist is true.
    virtual void setRetryCounter(unsigned int count, bool persist) = 0;
};

} // namespace bm_transfers
