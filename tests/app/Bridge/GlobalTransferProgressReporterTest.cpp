/*
 * Checks how the states of transfer groups become calls on the dock progress bar. A table of
 * sequences feeds states to a reporter and compares the calls that a recording bar received at
 * each step. A second test reports from several threads at once, and the last one reads back what
 * was drawn on the shim's dock tile. The reporter remembers the groups it was told about, so what
 * a step must cause depends on the steps before it.
 */
#include "bm-mac/Bremmel-CEF/Bridge/GlobalTransferProgressReporter.h"

#include "bm-mac/Bremmel-CEF/Bridge/CNullPointerException.h"
#include "tests/app/Bridge/FakeProgressBar.h"
#include "tests/app/Native/NativeUiTest.h"

#include "shims/macos/View.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using bm_transfers::CTransferManagerBase;
using bremmel::GlobalTransferProgressReporter;
using GroupState = CTransferManagerBase::GroupState;
using Calls = std::vector<std::string>;

const CTransferManagerBase::GroupStatus T = CTransferManagerBase::GROUP_STATUS_TRANSFERRING;
const CTransferManagerBase::GroupStatus E = CTransferManagerBase::GROUP_STATUS_ERRORED;
const CTransferManagerBase::GroupStatus C = CTransferManagerBase::GROUP_STATUS_COMPLETED;
const CTransferManagerBase::GroupStatus P = CTransferManagerBase::GROUP_STATUS_PAUSED;
const CTransferManagerBase::GroupStatus U = CTransferManagerBase::GROUP_STATUS_UNKNOWN;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Builds the state of one group. Sequences that leave out startTime give their groups the same
// age, 0, so the bucket id decides between them: with a errored and b paused, a is the one shown.
GroupState group(const std::string& bucket, CTransferManagerBase::GroupStatus status, std::uint64_t transferred,
                 std::uint64_t total, float percent, std::uint64_t startTime = 0, bool cancelled = false)
{
    GroupState state;
    state.bucketId = bucket;
    state.status = status;
    state.bytesTransferred = transferred;
    state.bytesTotal = total;
    state.percentTransferred = percent;
    state.startTime = startTime;
    state.cancelled = cancelled;
    return state;
}

struct Step
{
    GroupState state;
    // An empty list is an expectation too: the state must not touch the bar at all, as when a
    // second group reports while another one is shown.
    Calls calls;
};

struct Sequence
{
    const char* name;
    // Order matters, as each step builds on the groups already reported. In the sequence about the
    // oldest group, the error of a makes the reporter choose among the transferring groups c
    // (started at 250) and d (200). It shows the 40 % of d, although the paused b started earlier,
    // at 100. Only when no group is transferring does b get its turn.
    std::vector<Step> steps;
};

// The upper bound for a percentage, which reaches the bar as an unsigned number. The fraction is
// dropped, so 55.9 gives 55; NaN and negative values give 0; 1e20 and infinity give this maximum.
// Nothing is cut at 100: 150.9 gives 150.
const std::string kMax = std::to_string(std::numeric_limits<unsigned int>::max());

TEST(GlobalTransferProgressReporter, NullBarIsRefused)
{
    // Caught by hand because the message is compared as well, which EXPECT_THROW alone would not
    // do.
    try
    {
        GlobalTransferProgressReporter reporter(nullptr);
        FAIL() << "no exception";
    }
    catch (const bremmel::CNullPointerException& e)
    {
        EXPECT_STREQ("Null pointer passed to function: GlobalTransferProgressReporter param name: pProgressBar",
                     e.what());
    }
}

// Each step feeds one group state and lists the bar calls it must cause, in order.
TEST(GlobalTransferProgressReporter, StateSequencesDriveTheBar)
{
    // In the second sequence b causes no calls while a is shown, but its state is kept: when a
    // completes, the stored 10 % of b appears. That choice leaves no group active, so the next
    // state of b, at 50 %, sends visible, state and percent again. From then on b is active, and
    // its 60 % sends the percentage alone.
    const Sequence sequences[] = {
        {"one group runs and completes",
         {
             {group("a", T, 10, 100, 10.0f), {"visible 1", "state 1", "percent 10"}},
             {group("a", T, 55, 100, 55.9f), {"percent 55"}},
             {group("a", C, 100, 100, 100.0f), {"visible 0"}},
             // A new group after the bar was hidden shows it again.
             {group("b", T, 1, 10, 10.0f), {"visible 1", "state 1", "percent 10"}},
         }},
        {"a second group waits until the shown one completes",
         {
             {group("a", T, 10, 100, 10.0f, 100), {"visible 1", "state 1", "percent 10"}},
             {group("b", T, 5, 50, 10.0f, 200), {}},
             {group("a", T, 20, 100, 20.0f, 100), {"percent 20"}},
             {group("a", C, 100, 100, 100.0f, 100), {"visible 1", "state 1", "percent 10"}},
             {group("b", T, 25, 50, 50.0f, 200), {"visible 1", "state 1", "percent 50"}},
             {group("b", T, 30, 50, 60.0f, 200), {"percent 60"}},
             {group("b", C, 50, 50, 100.0f, 200), {"visible 0"}},
         }},
        {"errors and pauses show their state, transferring again is normal",
         {
             {group("a", T, 40, 100, 40.0f), {"visible 1", "state 1", "percent 40"}},
             {group("a", E, 40, 100, 40.0f), {"state 2", "percent 40"}},
             {group("a", T, 45, 100, 45.0f), {"visible 1", "state 1", "percent 45"}},
             {group("a", P, 45, 100, 45.0f), {"state 3", "percent 45"}},
             // Nothing stays active after a group was chosen: the same state again starts over.
             {group("a", P, 45, 100, 45.0f), {"visible 1", "state 1", "state 3", "percent 45"}},
             {group("a", U, 45, 100, 45.0f), {"visible 1", "state 1", "state 0", "percent 45"}},
             {group("a", T, 46, 100, 46.0f), {"visible 1", "state 1", "percent 46"}},
         }},
        {"the oldest transferring group is chosen, else the oldest of all",
         {
             {group("a", T, 10, 100, 10.0f, 300), {"visible 1", "state 1", "percent 10"}},
             {group("b", P, 20, 100, 20.0f, 100), {}},
             {group("c", T, 30, 100, 30.0f, 250), {}},
             {group("d", T, 40, 100, 40.0f, 200), {}},
             {group("a", E, 10, 100, 10.0f, 300), {"percent 40"}},
             {group("d", E, 40, 100, 40.0f, 200), {"visible 1", "state 1", "percent 30"}},
             // Cancelled counts as finished; of the errored and paused groups left, b is the oldest.
             {group("c", P, 30, 100, 30.0f, 250, true), {"visible 1", "state 1", "state 3", "percent 20"}},
         }},
        {"equal start times go to the first bucket id",
         {
             {group("z", T, 10, 100, 10.0f, 100), {"visible 1", "state 1", "percent 10"}},
             {group("y", T, 20, 100, 20.0f, 50), {}},
             {group("x", T, 30, 100, 30.0f, 50), {}},
             {group("z", E, 10, 100, 10.0f, 100), {"percent 30"}},
         }},
        {"all bytes moved counts as finished; the bar hides with the last group",
         {
             {group("a", T, 10, 100, 10.0f), {"visible 1", "state 1", "percent 10"}},
             {group("b", T, 0, 80, 0.0f), {}},
             {group("a", T, 100, 100, 100.0f), {"visible 1", "state 1", "percent 0"}},
             {group("b", T, 40, 80, 50.0f), {"visible 1", "state 1", "percent 50"}},
             {group("b", E, 80, 80, 100.0f), {"visible 0"}},
         }},
        {"percentages the bar cannot take are clamped",
         {
             {group("a", T, 1, 100, kNaN), {"visible 1", "state 1", "percent 0"}},
             {group("a", T, 1, 100, -3.5f), {"percent 0"}},
             {group("a", T, 1, 100, -kInf), {"percent 0"}},
             {group("a", T, 1, 100, 150.9f), {"percent 150"}},
             {group("a", T, 1, 100, 1e20f), {"percent " + kMax}},
             {group("a", T, 1, 100, kInf), {"percent " + kMax}},
             {group("a", T, 1, 100, 4294967296.0f), {"percent " + kMax}},
             {group("a", E, 1, 100, kNaN), {"state 2", "percent 0"}},
             {group("b", P, 1, 100, -1e20f, 0), {"visible 1", "state 1", "state 2", "percent 0"}},
             {group("a", C, 100, 100, 100.0f), {"visible 1", "state 1", "state 3", "percent 0"}},
         }},
    };
    for (const Sequence& sequence : sequences)
    {
        SCOPED_TRACE(sequence.name);
        bremmel_test::FakeProgressBar bar;
        // One reporter serves all steps of a sequence, and the next sequence gets a new one, so no
        // group leaks from one to the other.
        GlobalTransferProgressReporter reporter(&bar);
        for (std::size_t i = 0; i < sequence.steps.size(); ++i)
        {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            // Only the record is cleared; what the reporter knows about the groups stays.
            bar.calls.clear();
            reporter.onTransferProgress(sequence.steps[i].state);
            EXPECT_EQ(sequence.steps[i].calls, bar.calls);
        }
    }
}

// Groups report from their own threads; the bar sees one call at a time and ends hidden once every
// group has completed.
TEST(GlobalTransferProgressReporter, GroupsReportingFromManyThreadsAreSerialised)
{
    // Its list of calls is a plain vector without a lock, so it relies on the reporter for mutual
    // exclusion and is read here only after the threads are joined.
    bremmel_test::FakeProgressBar bar;
    GlobalTransferProgressReporter reporter(&bar);
    const int kGroups = 8;
    const int kSteps = 300;
    // Each of the 8 threads sends 300 progress states and one completion, 2408 reports in all.
    std::vector<std::thread> threads;
    for (int g = 0; g < kGroups; ++g)
    {
        threads.emplace_back([&reporter, g] {
            const std::string bucket = "bucket-" + std::to_string(g);
            for (int step = 0; step < kSteps; ++step)
            {
                // Steps 49, 99 and so on up to 299 are pauses, six for each group, so groups stop
                // and resume transferring while the others report.
                const CTransferManagerBase::GroupStatus status = step % 50 == 49 ? P : T;
                // The step stays below kSteps, 299 of 300 at the end, so no group counts as
                // finished before its completion is sent. The group number serves as the start
                // time and gives each group a different age.
                reporter.onTransferProgress(group(bucket, status, step, kSteps, 100.0f * step / kSteps, g));
            }
            reporter.onTransferProgress(group(bucket, C, kSteps, kSteps, 100.0f, g));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, bar.overlaps.load());
    ASSERT_FALSE(bar.calls.empty());
    // Whichever thread comes last, its completion leaves no unfinished group, so hiding the bar
    // must be the final call.
    EXPECT_EQ("visible 0", bar.calls.back());
}

// The dock tile itself, fed by the reporter.
class GlobalTransferProgressReporterOnTheDockTest : public bremmel_test::NativeUiTest
{
protected:
    macos_shim::DockTile& tile() { return macos_shim::Application::shared().dockTile(); }

    // Finds the last fill drawn by the first subview of the tile's content, or null if there is no
    // content, no subview or no such fill. Later fills overwrite earlier ones in the loop. The
    // result points at an operation of the current drawing, so ask again after each report.
    const macos_shim::DrawOp* lastFill()
    {
        const std::shared_ptr<macos_shim::View>& content = tile().contentView();
        if (!content || content->subviews().empty())
            return nullptr;
        const macos_shim::DrawOp* fill = nullptr;
        for (const macos_shim::DrawOp& op : tile().lastDrawing().ops)
            if (op.view == content->subviews()[0].get() && op.kind == macos_shim::DrawOp::Kind::Fill)
                fill = &op;
        return fill;
    }

    // Belongs to the fixture and so outlives the reporter in the test body, which is given only a
    // raw pointer.
    std::unique_ptr<bremmel::IGlobalProgressBar> dock{bremmel::IGlobalProgressBar::create(nullptr)};
};

TEST_F(GlobalTransferProgressReporterOnTheDockTest, ShowsTheGroupAndHidesWhenItCompletes)
{
    GlobalTransferProgressReporter reporter(dock.get());
    // Making a reporter shows nothing yet; the tile gets its content with the first state.
    EXPECT_FALSE(tile().contentView());
    reporter.onTransferProgress(group("a", T, 25, 100, 25.0f));
    ASSERT_TRUE(tile().contentView());
    ASSERT_TRUE(lastFill());
    // 25 % of the 122 points inside the default frame, in the normal colour.
    EXPECT_EQ(30, lastFill()->rect.width);
    EXPECT_EQ((macos_shim::Color{0, 191.0 / 256, 255.0 / 256, 1}), lastFill()->color);

    reporter.onTransferProgress(group("a", E, 50, 100, 50.0f));
    ASSERT_TRUE(lastFill());
    // Half of the 122 points is exactly 61, while the 25 % before came to 30.5 and was drawn as
    // 30.
    EXPECT_EQ(61, lastFill()->rect.width);
    EXPECT_EQ((macos_shim::Color{255.0 / 256, 0, 0, 1}), lastFill()->color);

    reporter.onTransferProgress(group("a", C, 100, 100, 100.0f));
    // Hiding takes the content view off the tile again, as it was before the first report.
    EXPECT_FALSE(tile().contentView());
}

} // namespace
