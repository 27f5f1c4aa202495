/*
 * Checks the choice of an action separately from its effect. The first test feeds a table of
 * bucket states to the factory and identifies the result by its type, and the second runs the two
 * actions and compares the calls they make on a recording group. No service or real clock is
 * involved, because the state and the current time are passed in.
 */
#include "bm-transfers/Managers/CBucketStatusActionFactory.h"
#include "bm-transfers/Managers/CCancelExpiredGroupAction.h"
#include "bm-transfers/Managers/CPauseGroupAction.h"
#include "tests/transfers/Managers/ManagersTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace bm_transfers;
using bremmel_managers_test::RecordingGroup;
using CBucketStatusActionFactoryTest = bremmel_managers_test::LogInTempDir;

namespace
{

// The outcome of a choice; None means that the factory's result is neither of the two action
// types.
enum class Expect
{
    None,
    Pause,
    Cancel
};

const char* name(Expect expect)
{
    // Comparing texts instead of enum values makes a failed case readable in the test output.
    return expect == Expect::None ? "none" : expect == Expect::Pause ? "pause" : "cancel";
}

} // namespace

TEST_F(CBucketStatusActionFactoryTest, ChoosesTheActionFromTheBucketsState)
{
    // A fixed time makes the age limit testable to the millisecond, which the system clock would
    // not allow.
    const std::int64_t now = 1800000000000LL;
    // Taken from the factory, so the boundary cases move along if the limit is changed.
    const std::int64_t week = CBucketStatusActionFactory::MAX_BUCKET_AGE_MS;
    const std::uint64_t hourAgo = static_cast<std::uint64_t>(now - 3600000);
    struct Case
    {
        const char* what;
        BucketStatus status;
        bool uploadAllowed;
        std::uint64_t created;
        bool isDownload;
        Expect expect;
    };
    // Expired and deleted come first and cancel uploads and downloads alike, whatever the age.
    // Other downloads get nothing. An upload is paused if it is closed or has reached the limit:
    // an age of exactly one week pauses, one millisecond less does not. A creation time of 0 means
    // no known age, though a closed bucket still pauses. A time 60000 ms in the future gives a
    // negative age, which must not wrap round to a huge one.
    const Case cases[] = {
        {"expired upload", BUCKET_STATUS_EXPIRED, true, hourAgo, false, Expect::Cancel},
        {"deleted upload", BUCKET_STATUS_DELETED, true, hourAgo, false, Expect::Cancel},
        {"expired download", BUCKET_STATUS_EXPIRED, true, hourAgo, true, Expect::Cancel},
        {"deleted download", BUCKET_STATUS_DELETED, false, 1, true, Expect::Cancel},
        {"closed download", BUCKET_STATUS_COMPLETED, false, hourAgo, true, Expect::None},
        {"old download", BUCKET_STATUS_COMPLETED, true, 1, true, Expect::None},
        {"closed upload", BUCKET_STATUS_COMPLETED, false, hourAgo, false, Expect::Pause},
        {"fresh upload", BUCKET_STATUS_EDITING, true, hourAgo, false, Expect::None},
        {"exactly seven days", BUCKET_STATUS_EDITING, true, static_cast<std::uint64_t>(now - week), false,
         Expect::Pause},
        {"one ms younger", BUCKET_STATUS_EDITING, true, static_cast<std::uint64_t>(now - week + 1), false,
         Expect::None},
        {"years old", BUCKET_STATUS_INITIALIZED, true, 1, false, Expect::Pause},
        {"no creation time", BUCKET_STATUS_EDITING, true, 0, false, Expect::None},
        {"no creation time, closed", BUCKET_STATUS_EDITING, false, 0, false, Expect::Pause},
        {"created in the future", BUCKET_STATUS_EDITING, true, static_cast<std::uint64_t>(now + 60000), false,
         Expect::None},
        {"unknown status, fresh", BUCKET_STATUS_UNKNOWN, true, hourAgo, false, Expect::None},
        {"unknown status, closed", BUCKET_STATUS_UNKNOWN, false, hourAgo, false, Expect::Pause},
        {"archived, old", BUCKET_STATUS_ARCHIVED, true, static_cast<std::uint64_t>(now - 2 * week), false,
         Expect::Pause},
        {"archived, fresh", BUCKET_STATUS_ARCHIVED, true, hourAgo, false, Expect::None},
    };
    for (const Case& c : cases)
    {
        // The shared pointer owns the group; the raw pointer is kept to read the recorded calls
        // and is valid only as long as the shared one.
        RecordingGroup* raw = new RecordingGroup(transfer_defs::BucketInfo{"b", "t", "", "", 0}, 1);
        Poco::SharedPtr<ITransferGroup> group(raw);
        // The result belongs to the caller. It may be null, in which case both casts below give
        // null and the outcome stays None.
        std::unique_ptr<IBucketStatusAction> action(CBucketStatusActionFactory::createFromStatus(
            c.status, c.uploadAllowed, c.created, group, c.isDownload, now));
        Expect got = Expect::None;
        if (dynamic_cast<CCancelExpiredGroupAction*>(action.get()))
            got = Expect::Cancel;
        else if (dynamic_cast<CPauseGroupAction*>(action.get()))
            got = Expect::Pause;
        EXPECT_EQ(name(c.expect), std::string(name(got))) << c.what;
        EXPECT_TRUE(raw->calls().empty()) << c.what << ": choosing does nothing to the group";
    }
}

TEST_F(CBucketStatusActionFactoryTest, ActionsDoWhatTheyAreNamedForInOrder)
{
    RecordingGroup* raw = new RecordingGroup(transfer_defs::BucketInfo{"b", "t", "", "", 0}, 1);
    Poco::SharedPtr<ITransferGroup> group(raw);
    CCancelExpiredGroupAction(group).doAction();
    // The order counts: the group is marked as completed before it is cancelled.
    EXPECT_EQ((std::vector<std::string>{"markCompleted", "cancel"}), raw->calls());

    // A second group keeps the calls of the two actions apart.
    RecordingGroup* paused = new RecordingGroup(transfer_defs::BucketInfo{"b", "t", "", "", 0}, 2);
    Poco::SharedPtr<ITransferGroup> other(paused);
    CPauseGroupAction(other).doAction();
    // Pausing must be the only call, since a group marked as completed or cancelled could not
    // simply go on later.
    EXPECT_EQ(std::vector<std::string>{"pause"}, paused->calls());
}
