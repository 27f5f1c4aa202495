/*
 * Makes real changes in temp folders and checks what the file watcher tells its listeners. Watches
 * are added first, then watch() starts the delivery; events arrive on the watcher's own thread,
 * where a listener stores them in a Recorder on which the test thread waits with a time limit.
 * Before counting events or claiming that one is absent, a test waits for a later event that
 * proves the earlier ones are in. Listeners are declared before the watcher, so the watcher is
 * destroyed first and can't call a listener that is gone.
 */
#include "shims/efsw/FileWatcher.h"
#include "tests/support/TempDir.h"
#include "tests/transfers/Files/WatchTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

using files_test::Recorder;

namespace
{

// The arguments of one listener call, copied so that they can be examined after the call has
// returned. The old name is checked only for moves.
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
    // Runs on the watcher's thread, so it only stores the event under the Recorder's lock; the
    // expectations are checked on the thread that runs the test.
    void handleFileAction(efsw::WatchID id, const std::string& directory, const std::string& fileName,
                          efsw::Action action, std::string oldFileName) override
    {
        actions.add({id, directory, fileName, action, oldFileName});
    }
    Recorder<Action> actions;
};

// Looks for the exact pair of name and action. Order and repeats don't matter, so extra Modified
// events do not upset a test.
bool has(const std::vector<Action>& list, const std::string& name, efsw::Action action)
{
    for (const Action& a : list)
    {
        if (a.fileName == name && a.action == action)
            return true;
    }
    return false;
}

// Matches a name whatever the action, which is what a test needs to show that a file was not
// reported at all.
bool hasAny(const std::vector<Action>& list, const std::string& name)
{
    for (const Action& a : list)
    {
        if (a.fileName == name)
            return true;
    }
    return false;
}

// Creates an empty marker file (one Add, nothing else) and waits until every listener heard of it.
// Events of one watcher are delivered in order on its one thread, so once a listener has the marker,
// every earlier event for it has been handed over and no call to it is still under way.
bool fence(const bremmel_test::TempDir& dir, const std::string& marker,
           std::initializer_list<RecordingListener*> listeners)
{
    // The marker needs a new name for each fence of a test: has() searches everything recorded so
    // far, so a reused name would be found at once and nothing would be waited for.
    bremmel_test::writeFile(dir.file(marker), "");
    for (RecordingListener* listener : listeners)
    {
        if (!listener->actions.waitFor([&](auto& l) { return has(l, marker, efsw::Actions::Add); }))
            return false;
    }
    return true;
}

} // namespace

TEST(EfswFileWatcher, SeveralWatchesOfOneFolderEachGetTheirEventsWithTheFolderAsGiven)
{
    bremmel_test::TempDir dir;
    RecordingListener first, second;
    efsw::FileWatcher watcher;
    const efsw::WatchID a = watcher.addWatch(dir.path(), &first);
    // The same folder spelled with a trailing slash. Each watch must report its own id and its own
    // spelling, which the two loops below check for every event, the marker's included.
    const efsw::WatchID b = watcher.addWatch(dir.path() + "/", &second);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_NE(a, b);
    watcher.watch();

    // Writing a file is an Add and then a Modify: both must be in before anything is counted.
    bremmel_test::writeFile(dir.file("f.txt"), "x");
    ASSERT_TRUE(fence(dir, "fence-1", {&first, &second}));
    for (const Action& got : first.actions.items())
    {
        EXPECT_EQ(got.directory, dir.path());
        EXPECT_EQ(got.id, a);
    }
    for (const Action& got : second.actions.items())
    {
        EXPECT_EQ(got.directory, dir.path() + "/");
        EXPECT_EQ(got.id, b);
    }
    EXPECT_TRUE(has(first.actions.items(), "f.txt", efsw::Actions::Modified));
    EXPECT_TRUE(has(second.actions.items(), "f.txt", efsw::Actions::Modified));

    // Removing one watch leaves the other working; the removed one hears nothing more.
    const size_t before = first.actions.items().size();
    watcher.removeWatch(a);
    bremmel_test::writeFile(dir.file("g.txt"), "y");
    // Waits on the second listener alone, since the removed one would never hear of the marker.
    // Once the marker is in, the earlier events of g.txt have been handed out too, so an unchanged
    // count for the first listener means something.
    ASSERT_TRUE(fence(dir, "fence-2", {&second}));
    EXPECT_TRUE(has(second.actions.items(), "g.txt", efsw::Actions::Modified));
    EXPECT_EQ(first.actions.items().size(), before);
    EXPECT_FALSE(hasAny(first.actions.items(), "g.txt"));
}

TEST(EfswFileWatcher, ReportsAddModifyDeleteAndMoves)
{
    bremmel_test::TempDir dir;
    bremmel_test::TempDir elsewhere;
    // These files are made before the watch is added, so their creation is not among the events
    // and an Add of in.txt can only come from the move.
    bremmel_test::writeFile(dir.file("old.txt"), "1");
    bremmel_test::writeFile(dir.file("out.txt"), "1");
    bremmel_test::writeFile(elsewhere.file("in.txt"), "1");
    RecordingListener listener;
    efsw::FileWatcher watcher;
    ASSERT_GT(watcher.addWatch(dir.path(), &listener), 0);
    watcher.watch();

    bremmel_test::writeFile(dir.file("new.txt"), "abc");
    // Three kinds of rename: within the folder it is one Moved with both names, out of the folder
    // a Delete, and into the folder an Add.
    ASSERT_EQ(std::rename(dir.file("old.txt").c_str(), dir.file("renamed.txt").c_str()), 0);
    ASSERT_EQ(std::rename(dir.file("out.txt").c_str(), elsewhere.file("out.txt").c_str()), 0);
    ASSERT_EQ(std::rename(elsewhere.file("in.txt").c_str(), dir.file("in.txt").c_str()), 0);
    ASSERT_EQ(std::remove(dir.file("new.txt").c_str()), 0);

    // new.txt is removed last and events come in order, so its Delete serves as the fence for all
    // the changes before it.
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
    // A Delete of the old name would mean that the rename was reported as two separate halves.
    EXPECT_FALSE(has(got, "old.txt", efsw::Actions::Delete));
}

TEST(EfswFileWatcher, RenamesStayMovesWhileTheWatcherReadsAlongside)
{
    // The kernel queues a rename's two halves one after the other; the watcher reads all the while,
    // so many of its reads end between the halves.
    bremmel_test::TempDir dir;
    bremmel_test::writeFile(dir.file("a.txt"), "1");
    RecordingListener listener;
    efsw::FileWatcher watcher;
    ASSERT_GT(watcher.addWatch(dir.path(), &listener), 0);
    watcher.watch();
    const int renames = 2000;
    for (int i = 0; i < renames; ++i)
    {
        // Even rounds rename a.txt to b.txt and odd rounds rename it back, so each round finds its
        // source in place and the target name free.
        const std::string from = dir.file(i % 2 ? "b.txt" : "a.txt");
        const std::string to = dir.file(i % 2 ? "a.txt" : "b.txt");
        ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0);
    }
    ASSERT_TRUE(fence(dir, "fence", {&listener}));

    int moves = 0;
    int halves = 0; // a rename reported as a delete or an add
    for (const Action& a : listener.actions.items())
    {
        // The marker's own Add is left out, or it would count as a half. The file was created
        // before the watch, so every other event must stem from a rename.
        if (a.fileName != "fence")
            ++(a.action == efsw::Actions::Moved ? moves : halves);
    }
    EXPECT_EQ(halves, 0);
    EXPECT_EQ(moves, renames);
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
    // The third argument asks efsw for a recursive watch. It is refused with a negative code even
    // though the folder exists.
    EXPECT_LT(watcher.addWatch(dir.path(), &listener, true), 0);
}

TEST(EfswFileWatcher, DestructorStopsTheThreadWhileEventsFlow)
{
    bremmel_test::TempDir dir;
    std::atomic<bool> writing{true};
    // The loop ends by itself after 200000 writes, or earlier once the flag is cleared; the flag
    // is atomic because two threads use it.
    std::thread writer([&] {
        for (int i = 0; writing && i < 200000; ++i)
            bremmel_test::writeFile(dir.file("busy.txt"), std::to_string(i));
    });
    // A destructor that waits forever for its thread would hang the test run; the time limit turns
    // that into an abort. A failed ASSERT in here leaves only this lambda, so the writer below is
    // still stopped and joined.
    files_test::runBounded([&] {
        for (int round = 0; round < 50; ++round)
        {
            RecordingListener listener;
            efsw::FileWatcher watcher;
            ASSERT_GT(watcher.addWatch(dir.path(), &listener), 0);
            watcher.watch();
            // The result is ignored on purpose: the wait just makes it likely that events are
            // flowing when the round ends and the watcher is destroyed.
            listener.actions.waitFor([](auto& l) { return !l.empty(); });
        }
    });
    // The flag must be cleared before the join, which would otherwise wait for all the remaining
    // writes. Leaving without a join would end the process, as the thread object would still be
    // joinable.
    writing = false;
    writer.join();
}
