#include "shims/efsw/FileWatcher.h"
#include "tests/support/TempDir.h"
#include "tests/transfers/Files/WatchTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

using files_test::Recorder;

namespace
{

struct Action
{
    efsw::WatchID id;
    std::string directory;
    std::string fileName;
    efsw::Action action;
    std::string oldFileName;
};

class RecordingListener : public efsw::FileWatchListener
{
public:
    void handleFileAction(efsw::WatchID id, const std::string& directory, const std::string& fileName,
                          efsw::Action action, std::string oldFileName) override
    {
        actions.add({id, directory, fileName, action, oldFileName});
    }
    Recorder<Action> actions;
};

bool has(const std::vector<Action>& list, const std::string& name, efsw::Action action)
{
    for (const Action& a : list)
    {
        if (a.fileName == name && a.action == action)
            return true;
    }
    return false;
}

} // namespace

TEST(EfswFileWatcher, SeveralWatchesOfOneFolderEachGetTheirEventsWithTheFolderAsGiven)
{
    bremmel_test::TempDir dir;
    RecordingListener first, second;
    efsw::FileWatcher watcher;
    const efsw::WatchID a = watcher.addWatch(dir.path(), &first);
    const efsw::WatchID b = watcher.addWatch(dir.path() + "/", &second);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_NE(a, b);
    watcher.watch();

    bremmel_test::writeFile(dir.file("f.txt"), "x");
    ASSERT_TRUE(first.actions.waitFor([](auto& l) { return has(l, "f.txt", efsw::Actions::Add); }));
    ASSERT_TRUE(second.actions.waitFor([](auto& l) { return has(l, "f.txt", efsw::Actions::Add); }));
    EXPECT_EQ(first.actions.items().front().directory, dir.path());
    EXPECT_EQ(first.actions.items().front().id, a);
    EXPECT_EQ(second.actions.items().front().directory, dir.path() + "/");
    EXPECT_EQ(second.actions.items().front().id, b);

    // Removing one watch leaves the other working; the removed one hears nothing more.
    watcher.removeWatch(a);
    const size_t before = first.actions.items().size();
    bremmel_test::writeFile(dir.file("g.txt"), "y");
    ASSERT_TRUE(second.actions.waitFor([](auto& l) { return has(l, "g.txt", efsw::Actions::Add); }));
    EXPECT_EQ(first.actions.items().size(), before);
}

TEST(EfswFileWatcher, ReportsAddModifyDeleteAndMoves)
{
    bremmel_test::TempDir dir;
    bremmel_test::TempDir elsewhere;
    bremmel_test::writeFile(dir.file("old.txt"), "1");
    bremmel_test::writeFile(dir.file("out.txt"), "1");
    bremmel_test::writeFile(elsewhere.file("in.txt"), "1");
    RecordingListener listener;
    efsw::FileWatcher watcher;
    ASSERT_GT(watcher.addWatch(dir.path(), &listener), 0);
    watcher.watch();

    bremmel_test::writeFile(dir.file("new.txt"), "abc");
    ASSERT_EQ(std::rename(dir.file("old.txt").c_str(), dir.file("renamed.txt").c_str()), 0);
    ASSERT_EQ(std::rename(dir.file("out.txt").c_str(), elsewhere.file("out.txt").c_str()), 0);
    ASSERT_EQ(std::rename(elsewhere.file("in.txt").c_str(), dir.file("in.txt").c_str()), 0);
    ASSERT_EQ(std::remove(dir.file("new.txt").c_str()), 0);

    ASSERT_TRUE(listener.actions.waitFor([](auto& l) { return has(l, "new.txt", efsw::Actions::Delete); }));
    const std::vector<Action> got = listener.actions.items();
    EXPECT_TRUE(has(got, "new.txt", efsw::Actions::Add));
    EXPECT_TRUE(has(got, "new.txt", efsw::Actions::Modified));
    EXPECT_TRUE(has(got, "out.txt", efsw::Actions::Delete));
    EXPECT_TRUE(has(got, "in.txt", efsw::Actions::Add));
    bool renamed = false;
    for (const Action& a : got)
    {
        if (a.action == efsw::Actions::Moved)
        {
            EXPECT_EQ(a.fileName, "renamed.txt");
            EXPECT_EQ(a.oldFileName, "old.txt");
            renamed = true;
        }
    }
    EXPECT_TRUE(renamed);
    EXPECT_FALSE(has(got, "old.txt", efsw::Actions::Delete));
}

TEST(EfswFileWatcher, RefusesWhatIsNoFolder)
{
    bremmel_test::TempDir dir;
    bremmel_test::writeFile(dir.file("plain"), "x");
    RecordingListener listener;
    efsw::FileWatcher watcher;
    EXPECT_EQ(watcher.addWatch(dir.file("missing"), &listener), efsw::Errors::FileNotFound);
    EXPECT_EQ(watcher.addWatch(dir.file("plain"), &listener), efsw::Errors::FileNotFound);
    EXPECT_EQ(watcher.addWatch("", &listener), efsw::Errors::FileNotFound);
    EXPECT_LT(watcher.addWatch(dir.path(), &listener, true), 0);
}

TEST(EfswFileWatcher, DestructorStopsTheThreadWhileEventsFlow)
{
    bremmel_test::TempDir dir;
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; writing && i < 200000; ++i)
            bremmel_test::writeFile(dir.file("busy.txt"), std::to_string(i));
    });
    files_test::runBounded([&] {
        for (int round = 0; round < 50; ++round)
        {
            RecordingListener listener;
            efsw::FileWatcher watcher;
            ASSERT_GT(watcher.addWatch(dir.path(), &listener), 0);
            watcher.watch();
            listener.actions.waitFor([](auto& l) { return !l.empty(); });
        }
    });
    writing = false;
    writer.join();
}
