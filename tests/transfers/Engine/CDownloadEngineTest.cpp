// The download engine: files handed back when their last channel is gone, groups let go when empty,
// and its own log texts.

#include "tests/transfers/Engine/EngineFakes.h"

#include <gtest/gtest.h>

using namespace bremmel_engine_fakes;
using bm_transfers::ITransferChannel;

namespace
{

// A download file with channels that knows the group that initialised it.
class EngineDownloadFile : public bremmel_groups_test::FakeDownloadFile
{
public:
    bm_transfers::dt_error initialize(std::string& bucket, std::string& token, std::string& folder,
                                      bm_transfers::CDownloadManager::FileDownloadDetails& details,
                                      bm_transfers::CDownloadGroup* group, std::uint64_t reserved) override
    {
        // Kept before the base call, so getParentGroup already answers if it is asked during the
        // initialisation.
        m_group = group;
        return FakeDownloadFile::initialize(bucket, token, folder, details, group, reserved);
    }
    bm_transfers::CDownloadGroup* getParentGroup() override { return m_group; }
    void getChannelsToTransfer(ChannelList& out) override { getChannelVector(out); }
    // Appends the full list without clearing out first, whatever state the channels are in.
    // getChannelsToTransfer gives the same answer, so a finished or paused channel is still listed
    // there.
    void getChannelVector(ChannelList& out) override
    {
        for (auto& channel : channels->all)
            out.push_back(channel);
    }
    // Shared with the factory's list of made files, so a test can go on reading its channels after
    // the engine has handed the file back and the file itself is gone.
    std::shared_ptr<FileChannels> channels = std::make_shared<FileChannels>();

private:
    bm_transfers::CDownloadGroup* m_group = nullptr;
};

class EngineDownloadFileFactory : public bm_transfers::IDownloadFileFactory
{
public:
    Poco::SharedPtr<bm_transfers::CDownloadFile> create(std::shared_ptr<bm_transfers::CTrasfersAsyncTasksExecutor>&,
                                                        std::uint64_t) override
    {
        Poco::SharedPtr<EngineDownloadFile> file(new EngineDownloadFile);
        // The channels take a plain pointer to their file and are named by position, so a file
        // with two channels has d#0 and d#1.
        for (int i = 0; i < channelsPerFile; ++i)
            file->channels->all.emplace_back(new FakeChannel(file.get(), "d#" + std::to_string(i)));
        // Entries stand in the order of creation, which is how a test finds the channels of a
        // file: the first file made is at index 0.
        made.push_back(file->channels);
        return file;
    }
    int channelsPerFile = 1;
    std::vector<std::shared_ptr<FileChannels>> made;
};

class DownloadEngineTest : public bremmel_groups_test::GroupFixture
{
protected:
    void SetUp() override
    {
        GroupFixture::SetUp();
        m_watchdog = std::make_unique<Watchdog>(std::chrono::seconds(120));
        factory = std::make_shared<EngineDownloadFileFactory>();
        // The file factory and path chooser are in place before a group is made, since queued
        // files are built through them. The engine is set as callback last because its constructor
        // needs the manager.
        manager.setFileFactory(factory);
        manager.setPathChooser(std::make_shared<bremmel_groups_test::FakePathChooser>());
        engine = std::make_unique<TestDownloadEngine>(manager, 2, 3, 0);
        manager.setTransferEngineCallback(engine.get());
    }
    void TearDown() override
    {
        // The worker is stopped first, so it cannot run while the groups are removed. The groups
        // go while the engine object still exists, because the manager holds a plain pointer to it
        // as callback. The watchdog is released after both, so its 120 seconds cover a hang in
        // this clean-up too.
        engine->uninit();
        manager.removeAll();
        engine.reset();
        m_watchdog.reset();
        GroupFixture::TearDown();
    }

    bm_transfers::CDownloadGroup* makeGroup()
    {
        bm_transfers::CDownloadGroup::TransferGroupInitParams params;
        params.bucketInfo.bucketId = "bucket-d";
        params.bucketInfo.token = "secret-token";
        params.bucketInfo.bucketType = "share";
        params.bucketInfo.properties = "{}";
        params.downloadPath = root.path();
        params.summary = "Holiday";
        params.minMultipartSize = 1000;
        params.clock = &clock;
        params.restarter = restarter.get();
        const int id = manager.createGroup(params);
        // The manager keeps the ownership, so the pointer is good only as long as the group is
        // listed there. It is null if the group is of another type, which is why callers check it.
        return dynamic_cast<bm_transfers::CDownloadGroup*>(manager.getGroupById(id).get());
    }

    bremmel_test::TempDir root;
    bm_transfers::CDownloadGroupManager manager;
    std::shared_ptr<EngineDownloadFileFactory> factory;
    std::unique_ptr<TestDownloadEngine> engine;

private:
    std::unique_ptr<Watchdog> m_watchdog;
};

// A channel that completes while its sibling is parked leaves the file with the engine; the sibling's
// completion after the file's resume hands it back, and the group, empty now, leaves the manager.
TEST_F(DownloadEngineTest, ParkedSiblingKeepsTheFileUntilItCompletesToo)
{
    factory->channelsPerFile = 2;
    auto* group = makeGroup();
    ASSERT_NE(group, nullptr);
    std::vector<bm_transfers::CDownloadManager::FileDownloadDetails> files{
        bremmel_groups_test::downloadDesc("f1", "a.bin", 100)};
    group->queueFiles(files);
    engine->init();
    // Queuing files in the group does not start them by itself; this request makes the worker
    // fetch them. The starts happen on the worker thread, so sync has to come before the checks.
    engine->filesAdded();
    ASSERT_TRUE(engine->sync());
    ASSERT_EQ(factory->made.size(), 1u);
    auto& channels = *factory->made.at(0);
    ASSERT_EQ(channels.at(0).starts, 1);
    ASSERT_EQ(channels.at(1).starts, 1);

    // Two steps are needed: pause sets the channel's own flag, and the report tells the engine,
    // which then parks the channel.
    channels.at(1).pause();
    channels.at(1).report(ITransferChannel::STATE_PAUSED);
    channels.at(0).report(ITransferChannel::STATE_COMPLETED);
    ASSERT_TRUE(engine->sync());
    // One channel has completed and one is parked, so the file still has a channel to run: nothing
    // is handed back and the group stays listed.
    EXPECT_EQ(engine->handedBack(), 0);
    EXPECT_EQ(manager.size(), 1u);

    // Resuming brings the parked channel back to the active list and clears its paused flag;
    // without that its completion would not be one of a running channel.
    group->resumeGroup(false);
    ASSERT_TRUE(engine->sync());
    ASSERT_TRUE(contains(engine->snapshot().active, channels.at(1)));
    EXPECT_FALSE(channels.at(1).paused);
    // The file tells its group it is complete as its last channel ends, before the engine hears.
    std::string id = "f1";
    auto done = bremmel_groups_test::fileState(bm_transfers::CTransferManagerBase::FILE_STATUS_COMPLETED, 100, 100);
    // Must come before the channel's report: the group has to count the file as done by the time
    // the engine hands it back, or the group would not be empty and would stay in the manager.
    group->onDownloadProgress(id, 100, done, false);
    channels.at(1).report(ITransferChannel::STATE_COMPLETED);
    ASSERT_TRUE(engine->sync());
    EXPECT_EQ(engine->handedBack(), 1);
    // The group has left the manager here, so the group pointer must not be used after this point.
    EXPECT_EQ(manager.size(), 0u);
    EXPECT_TRUE(engine->snapshot().groups.empty());
}

// Its own texts, whether or not the worker runs; the initialize request for no group does nothing.
TEST_F(DownloadEngineTest, LogsItsOwnTexts)
{
    // Stopping an engine that was never started must be harmless and is logged all the same.
    engine->uninit();
    EXPECT_TRUE(logged("Uninitializing download enigine"));
    engine->init();
    // The second call logs the initialisation again but finds the worker running, hence two
    // initialising lines below against one starting line.
    engine->init();
    std::vector<bm_transfers::CDownloadManager::FileDownloadDetails> none;
    engine->requestFilesInit(nullptr, none);
    ASSERT_TRUE(engine->sync());
    engine->uninit();
    // Read after the stop, so the worker's exit line is already there. The two uninitialising
    // lines come from the stop before the first start and the one just above.
    const std::string text = logText();
    EXPECT_EQ(count(text, "Initializing download engine!"), 2u);
    EXPECT_EQ(count(text, "Starting worker thread of download engine!"), 1u);
    EXPECT_EQ(count(text, "Exiting from worker thread of download engine!"), 1u);
    EXPECT_EQ(count(text, "Uninitializing download enigine"), 2u);
}

} // namespace
