// The system's power messages reach the managers through the platform's stand-in: transfers stop before
// the system is let go to sleep, nothing moves while it sleeps, and after the wake the transfers go on
// to the end with every byte in place.

#include "shims/macos/PowerManagement.h"
#include "shims/macos/RunLoop.h"
#include "tests/transfers/EndToEnd/InProcessFixture.h"

#include <chrono>

using namespace bremmel_e2e;
namespace power = macos_shim::power;
using std::chrono::milliseconds;

namespace
{

class SleepWakeTest : public InProcessFixture, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        InProcessFixture::SetUp();
        power::reset();
        // Each part answers after a while, so that the transfer is under way when the system sleeps.
        fake_service::Fault slow;
        slow.delayMs = 300;
        m_service.setFault("PUT", "/upload/*", slow);
        m_service.setFault("PUT", "/parts/*", slow);
        m_service.setFault("GET", "/objects/*", slow);
    }
    void TearDown() override
    {
        power::reset();
        InProcessFixture::TearDown();
    }

    static bool runLoopUntil(const std::function<bool()>& done, milliseconds limit)
    {
        return macos_shim::RunLoop::main()->runUntil(done, limit);
    }

    // Sleeps while the manager transfers, checks that nothing moves, wakes, and waits for the group's end.
    template <typename Manager> void sleepAndWake(Manager& manager, int id)
    {
        ASSERT_TRUE(
            runLoopUntil([&] { return transferRequests() > 0 && manager.hasActiveTransfers(); }, milliseconds(30000)));
        const long sleep = power::deliverMessage(power::kMessageSystemWillSleep);
        ASSERT_TRUE(runLoopUntil([&] { return power::isAcknowledged(sleep); }, milliseconds(30000)))
            << "the system was never let go to sleep";
        // The replies delayed at the moment of the sleep may still arrive; no request may follow them.
        m_service.releaseDelays();
        const std::size_t asleep = transferRequests();
        runLoopUntil([] { return false; }, milliseconds(700));
        EXPECT_EQ(asleep, transferRequests()) << "data moved while the system slept";

        power::deliverMessage(power::kMessageSystemHasPoweredOn);
        EXPECT_TRUE(runLoopUntil(
            [&] {
                return m_states.groupStatus(static_cast<std::uint32_t>(id)) ==
                       CTransferManagerBase::GROUP_STATUS_COMPLETED;
            },
            milliseconds(60000)))
            << "the transfers did not end after the wake";
    }
};

} // namespace

TEST_P(SleepWakeTest, TransfersStopBeforeSleepAndFinishAfterWake)
{
    if (GetParam())
    {
        CUploadManager manager;
        CUploadManager::Configuration configuration = manager.getConfiguration();
        configuration.minMultipartSize = kPartSize;
        ASSERT_EQ(manager.setConfiguration(configuration), 0);
        manager.subscribeToEvents(&m_states);
        const int id = manager.createGroup(bucket());
        auto descs = uploadDescs();
        manager.queueFiles(id, descs);
        manager.markQueue(id);
        manager.startup();
        sleepAndWake(manager, id);
        manager.subscribeToEvents(nullptr);
        manager.shutdown();
        for (const SampleFile& file : m_files)
            EXPECT_TRUE(uploaded(file) == file.bytes) << file.relative << " did not reach the service whole";
        return;
    }
    auto details = storedFiles();
    CDownloadManager manager;
    manager.subscribeToEvents(&m_states);
    manager.startup();
    const int id = manager.createGroup(bucket(), into(), "Asleep", nullptr);
    manager.queueFiles(id, details);
    CDownloadManager::GroupState state;
    ASSERT_EQ(manager.getGroupState(id, state), 0u);
    sleepAndWake(manager, id);
    manager.subscribeToEvents(nullptr);
    manager.shutdown();
    for (const SampleFile& file : m_files)
        EXPECT_TRUE(downloaded(state.downloadPath, file) == file.bytes) << file.relative << " did not arrive whole";
}

INSTANTIATE_TEST_SUITE_P(Directions, SleepWakeTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "Upload" : "Download");
                         });
