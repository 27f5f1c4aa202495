// Through a storm of dropped connections, 500s, stalls and replies cut short, every file ends COMPLETED
// with its bytes or not COMPLETED at all; the restarter resumes failed groups; and what the store holds
// after the storm takes the rest to the end once the service behaves again.

#include "bm-transfers/Engine/CFailedGroupsRestarter.h"
#include "tests/transfers/EndToEnd/InProcessFixture.h"

#include <chrono>

using namespace bremmel_e2e;
using std::chrono::milliseconds;

namespace
{

// Runs one transfer of the sample files while the service double injects faults, then a second
// pass without them, for uploads and downloads with two seeds each. The fixture supplies the short
// restart interval, the storm, the timeouts and the byte check, and waitForEnd() holds the first
// pass until its group is done, paused or out of time. The first manager is gone before the second
// is made, so the groups pass from one to the other through the store. The first pass may leave
// files unfinished as long as none is falsely reported; the second must bring every file over
// whole.
struct StormCase
{
    bool upload;
    std::uint64_t seed;
};

class FaultStormTest : public InProcessFixture, public ::testing::WithParamInterface<StormCase>
{
protected:
    void SetUp() override
    {
        InProcessFixture::SetUp();
        // Failed groups come back after a second, not after minutes.
        bm_transfers::CFailedGroupsRestarter::getInstance()->setGroupRestartInterval(1);
    }
    void TearDown() override
    {
        // The restarter is shared through getInstance(), so the interval of 1 would carry over
        // into later tests in this process.
        bm_transfers::CFailedGroupsRestarter::getInstance()->setGroupRestartInterval(
            bm_transfers::CFailedGroupsRestarter::DEFAULT_RESTART_INTERVAL_SECONDS);
        InProcessFixture::TearDown();
    }

    static fake_service::FaultStorm storm(std::uint64_t seed)
    {
        fake_service::FaultStorm storm;
        storm.seed = seed;
        storm.percent = 20;
        // Keep this above the receive timeout in configure(): 1500 against 1000 makes a stall a
        // failed request.
        storm.stallMs = 1500;
        return storm;
    }
    // A template because the upload and download tests pass different configuration types. It
    // changes only the caller's copy, which takes effect through setConfiguration().
    template <typename Configuration> static void configure(Configuration& configuration)
    {
        configuration.minMultipartSize = kPartSize;
        // A stall outlasts the wait for data, so it fails the request instead of only slowing it.
        configuration.timeouts.connectionTimeout = 5000;
        configuration.timeouts.sendTimeout = 1000;
        configuration.timeouts.receiveTimeout = 1000;
    }

    // Files reported COMPLETED whose bytes on the other side are wrong.
    template <typename Bytes> int falseCompleted(Bytes bytesOf)
    {
        int wrong = 0;
        const auto reported = m_states.files();
        for (const SampleFile& file : m_files)
        {
            // A file with no report, or with any other last status, is passed over: unfinished is
            // allowed here, falsely finished is not.
            auto it = reported.find(file.id);
            if (it != reported.end() && it->second == CTransferManagerBase::FILE_STATUS_COMPLETED &&
                bytesOf(file) != file.bytes)
            {
                // Does not stop the loop, so one run names every wrong file.
                ADD_FAILURE() << file.relative << " was reported COMPLETED with wrong bytes";
                ++wrong;
            }
        }
        return wrong;
    }
};

// Waits until the group completed, or it rests (paused after too many failures) and a while has passed.
template <typename Manager, typename State>
void waitForEnd(Manager& manager, StateLog& states, int id, milliseconds limit)
{
    // The result of the wait is dropped on purpose: running out of time is no failure, since the
    // second pass finishes what is left.
    bremmel_test::waitUntil(
        [&] {
            if (states.groupStatus(static_cast<std::uint32_t>(id)) == CTransferManagerBase::GROUP_STATUS_COMPLETED)
                return true;
            State state;
            // A nonzero result means the manager gives no state for the group, so there is nothing
            // left to wait for.
            return manager.getGroupState(id, state) != 0 || state.status == CTransferManagerBase::GROUP_STATUS_PAUSED;
        },
        limit);
}

} // namespace

TEST_P(FaultStormTest, FilesEndCompletedWithTheirBytesOrNotAtAllAndTheStoreFinishesTheRest)
{
    const StormCase param = GetParam();
    m_service.faults().setStorm(storm(param.seed));
    std::string folder;
    if (param.upload)
    {
        {
            CUploadManager manager;
            CUploadManager::Configuration configuration = manager.getConfiguration();
            configure(configuration);
            ASSERT_EQ(manager.setConfiguration(configuration), 0);
            manager.subscribeToEvents(&m_states);
            const int id = manager.createGroup(bucket());
            ASSERT_GE(id, 0);
            auto descs = uploadDescs();
            manager.queueFiles(id, descs);
            manager.markQueue(id);
            manager.startup();
            waitForEnd<CUploadManager, CUploadManager::GroupState>(manager, m_states, id, milliseconds(20000));
            // Unsubscribed before the shutdown, so falseCompleted() judges what was reported while
            // the transfers ran.
            manager.subscribeToEvents(nullptr);
            manager.shutdown();
        }
        EXPECT_EQ(0, falseCompleted([&](const SampleFile& file) { return uploaded(file); }));
    }
    else
    {
        // Puts the objects straight into the double's state, not over HTTP, so the storm already
        // set cannot spoil the setup.
        auto details = storedFiles();
        {
            CDownloadManager manager;
            CTransferManagerBase::Configuration configuration = manager.getConfiguration();
            configure(configuration);
            ASSERT_EQ(manager.setConfiguration(configuration), 0u);
            manager.subscribeToEvents(&m_states);
            manager.startup();
            const int id = manager.createGroup(bucket(), into(), "Storm", nullptr);
            ASSERT_GE(id, 0);
            manager.queueFiles(id, details);
            CDownloadManager::GroupState state;
            ASSERT_EQ(manager.getGroupState(id, state), 0u);
            // Kept outside the block because the checks after both passes need the path when this
            // manager no longer exists.
            folder = state.downloadPath;
            waitForEnd<CDownloadManager, CDownloadManager::GroupState>(manager, m_states, id, milliseconds(20000));
            manager.subscribeToEvents(nullptr);
            manager.shutdown();
        }
        EXPECT_EQ(0, falseCompleted([&](const SampleFile& file) { return downloaded(folder, file); }));
        // A file that is not whole never stands at its name.
        for (const SampleFile& file : m_files)
        {
            // Looks at every file whatever its reported status: absent or whole passes, a partial
            // file fails.
            const std::string bytes = downloaded(folder, file);
            EXPECT_TRUE(bytes == "<none>" || bytes == file.bytes) << file.relative << " stands at its name half done";
        }
    }
    const fake_service::FaultStormCounts counts = m_service.faults().stormCounts();
    // Guards against an empty pass: without a single injected fault the checks above would prove
    // nothing about failures.
    EXPECT_GT(counts.drops + counts.errors + counts.stalls + counts.truncations, 0u) << "the storm did nothing";

    // The storm ends; what the store kept goes to the end in a manager made afresh.
    m_service.faults().setStorm(fake_service::FaultStorm());
    m_states.forget();
    if (param.upload)
    {
        CUploadManager manager;
        manager.subscribeToEvents(&m_states);
        manager.startup();
        std::vector<CUploadManager::GroupState> groups;
        manager.fetchGroupsInfo(groups);
        // Groups left paused by the storm need an explicit resume. If everything finished in the
        // first pass and no group is listed, the loop does nothing.
        for (const auto& group : groups)
            manager.resumeGroup(static_cast<int>(group.id));
        // An empty manager is the sign of the end, but it does not show that the data arrived, so
        // the bytes of every file are compared below.
        EXPECT_TRUE(bremmel_test::waitUntil([&] { return manager.getGroupsCount() == 0; }, milliseconds(60000)));
        manager.subscribeToEvents(nullptr);
        manager.shutdown();
        for (const SampleFile& file : m_files)
            EXPECT_TRUE(uploaded(file) == file.bytes) << file.relative << " did not reach the service whole";
    }
    else
    {
        CDownloadManager manager;
        manager.subscribeToEvents(&m_states);
        manager.startup();
        std::vector<CDownloadManager::GroupState> groups;
        manager.fetchGroupsStates(groups);
        for (const auto& group : groups)
            manager.resumeGroup(static_cast<int>(group.id));
        EXPECT_TRUE(bremmel_test::waitUntil([&] { return manager.getGroupsCount() == 0; }, milliseconds(60000)));
        manager.subscribeToEvents(nullptr);
        manager.shutdown();
        for (const SampleFile& file : m_files)
            EXPECT_TRUE(downloaded(folder, file) == file.bytes) << file.relative << " did not arrive whole";
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, FaultStormTest,
                         ::testing::Values(StormCase{true, 11}, StormCase{true, 12}, StormCase{false, 11},
                                           StormCase{false, 12}),
                         [](const ::testing::TestParamInfo<StormCase>& param) {
                             // Gives names such as Upload11 for StormCase{true, 11}. GoogleTest
                             // needs them unique, so a direction and seed pair may appear only
                             // once.
                             return std::string(param.param.upload ? "Upload" : "Download") +
                                    std::to_string(param.param.seed);
                         });
