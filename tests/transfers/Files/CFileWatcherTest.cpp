/*
 * Runs file watchers against real changes in a temp folder. A watcher observes the folder of its
 * file, and changes that concern the file come out as its changeEvent on a thread other than the
 * test's. The tests therefore record events and wait for them rather than look right after a
 * write, and they read the log to see how often the efsw watcher underneath was created. The later
 * tests cover the order of stopping: a stop waits for a change being delivered, lets none through
 * afterwards, and must not block other watchers. The last test uses the shared directories watcher
 * directly, without file watchers.
 */
#include "bm-transfers/Files/CFileWatcher.h"
#include "bm-transfers/Files/CDirectoriesWatcher.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Files/WatchTestSupport.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>

using namespace bm_transfers;
using files_test::Recorder;

namespace
{

// A file watcher with its events recorded.
class Watched
{
public:
    Watched() { watcher.changeEvent += Poco::delegate(this, &Watched::onChange); }
    // Unsubscribes while the members still exist. The recorder is declared last and so destroyed
    // first, before the watcher, whose own destructor ends the watch; a change arriving in between
    // would otherwise reach a dead recorder.
    ~Watched() { watcher.changeEvent -= Poco::delegate(this, &Watched::onChange); }

    void onChange(const void* sender, files_watch::FileSystemEvent& event)
    {
        EXPECT_EQ(sender, &watcher);
        events.add(event);
    }
    bool waitFor(files_watch::FileSystemEvent event)
    {
        // Searches the whole record, so an event that arrived before the call counts as well.
        // Waiting twice for the same kind does not prove that it happened twice.
        return events.waitFor([event](auto& l) { return std::find(l.begin(), l.end(), event) != l.end(); });
    }

    CFileWatcher watcher;
    Recorder<files_watch::FileSystemEvent> events;
};

class CFileWatcherTest : public files_test::LoggedTest
{
protected:
    std::string file(const std::string& name) const { return m_dir.file(name); }
};

} // namespace

TEST_F(CFileWatcherTest, ReportsAddModifyAndDeleteOfTheWatchedFile)
{
    Watched w;
    // The file does not exist yet; its folder is enough to start.
    ASSERT_EQ(w.watcher.startWatching(file("a.txt")), 0);
    EXPECT_TRUE(w.watcher.isStarted());

    // One write gives two events: creating the file is the add, and filling it is the modify.
    bremmel_test::writeFile(file("a.txt"), "one");
    ASSERT_TRUE(w.waitFor(files_watch::FS_EVENT_ADDED));
    ASSERT_TRUE(w.waitFor(files_watch::FS_EVENT_MODIFIED));
    ASSERT_EQ(std::remove(file("a.txt").c_str()), 0);
    ASSERT_TRUE(w.waitFor(files_watch::FS_EVENT_DELETED));

    w.watcher.stopWatching();
    EXPECT_FALSE(w.watcher.isStarted());
    const std::string log = logText();
    EXPECT_NE(log.find("Start watching directory: " + m_dir.path() + "/"), std::string::npos) << log;
    EXPECT_NE(log.find("Stop watching directory with id: "), std::string::npos) << log;
}

TEST_F(CFileWatcherTest, WatchersOfOneFolderHearOnlyTheirOwnFile)
{
    Watched a, alsoA, b;
    ASSERT_EQ(a.watcher.startWatching(file("a.txt")), 0);
    ASSERT_EQ(alsoA.watcher.startWatching(file("a.txt")), 0);
    ASSERT_EQ(b.watcher.startWatching(file("b.txt")), 0);

    // Events arrive in order, so once a.txt is heard of, the earlier change of other.txt was dropped.
    bremmel_test::writeFile(file("other.txt"), "x");
    bremmel_test::writeFile(file("a.txt"), "x");
    ASSERT_TRUE(a.waitFor(files_watch::FS_EVENT_ADDED));
    ASSERT_TRUE(alsoA.waitFor(files_watch::FS_EVENT_ADDED));
    bremmel_test::writeFile(file("b.txt"), "x");
    ASSERT_TRUE(b.waitFor(files_watch::FS_EVENT_ADDED));

    EXPECT_EQ(a.events.items().front(), files_watch::FS_EVENT_ADDED);
    for (auto event : b.events.items())
        EXPECT_NE(event, files_watch::FS_EVENT_OTHER);
    a.watcher.stopWatching();
    alsoA.watcher.stopWatching();
    b.watcher.stopWatching();

    const std::string log = logText();
    // Three watchers of one folder share a single efsw watcher.
    EXPECT_EQ(count(log, "Creating efsw file watcher..."), 1u) << log;
    EXPECT_EQ(log.find("Unexpected"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
}

TEST_F(CFileWatcherTest, AMoveOntoTheFileIsAnOtherChangeAfterAnErrorLine)
{
    // Written before the watch starts, so that its creation is not among the changes the watcher
    // can see.
    bremmel_test::writeFile(file("draft.txt"), "x");
    Watched w;
    ASSERT_EQ(w.watcher.startWatching(file("a.txt")), 0);
    // A rename within the folder arrives as one move, action 4 in the log line below. It has no
    // event of its own, so the watcher logs it and reports FS_EVENT_OTHER, here for the new name.
    ASSERT_EQ(std::rename(file("draft.txt").c_str(), file("a.txt").c_str()), 0);
    ASSERT_TRUE(w.waitFor(files_watch::FS_EVENT_OTHER));
    w.watcher.stopWatching();
    EXPECT_NE(logText().find("FwActionToFsEvent: unexpected action received: 4"), std::string::npos) << logText();
}

TEST_F(CFileWatcherTest, StartResultsAndTheWatcherLifetime)
{
    Watched w;
    EXPECT_FALSE(w.watcher.isStarted());
    w.watcher.stopWatching(); // idle: nothing happens

    // A folder that does not exist cannot be watched; once it exists, a new start really watches.
    const std::string later = m_dir.path() + "/later";
    // 2 means that the folder could not be watched. The failed start leaves the watcher idle, so
    // the same object can try again.
    EXPECT_EQ(w.watcher.startWatching(later + "/f.txt"), 2);
    EXPECT_FALSE(w.watcher.isStarted());
    ASSERT_EQ(::mkdir(later.c_str(), 0700), 0);
    ASSERT_EQ(w.watcher.startWatching(later + "/f.txt"), 0);
    EXPECT_TRUE(w.watcher.isStarted());

    EXPECT_EQ(w.watcher.startWatching(later + "/f.txt"), 0); // the same file again
    // 5 refuses a second file while the first is being watched. The refusal leaves the running
    // watch alone, as the event for f.txt below shows.
    EXPECT_EQ(w.watcher.startWatching(later + "/g.txt"), 5); // another file
    EXPECT_EQ(w.watcher.startWatching(file("f.txt")), 5);    // same name, other folder
    bremmel_test::writeFile(later + "/f.txt", "x");
    ASSERT_TRUE(w.waitFor(files_watch::FS_EVENT_ADDED));

    // The last watch gone, the next one makes a fresh directory watcher.
    w.watcher.stopWatching();
    // After a stop the same object accepts another file; this very path was refused with 5 above.
    ASSERT_EQ(w.watcher.startWatching(file("f.txt")), 0);
    w.watcher.stopWatching();
    const std::string log = logText();
    // One creation covers the time up to the stop, the failed start included; the second belongs
    // to the start after it.
    EXPECT_EQ(count(log, "Creating efsw file watcher..."), 2u) << log;
    EXPECT_NE(log.find("String watching of the file that is already being monitored: f.txt"), std::string::npos);
    EXPECT_NE(log.find("trying to start monitoring file while file watcher is already monitoring another one"),
              std::string::npos);
}

TEST_F(CFileWatcherTest, StoppingWhileEventsFlowNeitherDeadlocksNorDeliversLate)
{
    // Writers keep the folder busy while watchers come and go; each round's last stop deletes the
    // directory watcher with events on their way to it.
    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
    {
        writers.emplace_back([&, w] {
            // The writers alternate between the shared a.txt and a noise file of their own, so
            // wanted and unwanted events come mixed. The count ends a writer even if the flag is
            // never cleared.
            for (int i = 0; writing && i < 2000000; ++i)
                bremmel_test::writeFile(file(i % 2 ? "a.txt" : "noise" + std::to_string(w)), std::to_string(i));
        });
    }
    std::atomic<int> lateEvents{0};
    // A failed ASSERT leaves only this lambda, so the lines below can still stop and join the
    // writers. Destroying a thread that was not joined would end the program.
    files_test::runBounded([&] {
        for (int round = 0; round < 300; ++round)
        {
            auto a = std::make_unique<Watched>();
            auto b = std::make_unique<Watched>();
            ASSERT_EQ(a->watcher.startWatching(file("a.txt")), 0);
            ASSERT_EQ(b->watcher.startWatching(file("a.txt")), 0);
            ASSERT_TRUE(b->waitFor(files_watch::FS_EVENT_MODIFIED));
            b->watcher.stopWatching();
            // Taken after the stop has returned, so from here on the number for b must not grow.
            // If b has heard 4 events and a 6, the test waits until a has 7 and then expects b to
            // be still at 4.
            const size_t heard = b->events.items().size();
            const size_t heardByA = a->events.items().size();
            // a watches the same file, so a new event there proves that changes kept flowing after
            // b stopped; without it, a silent b would prove nothing.
            ASSERT_TRUE(a->events.waitFor([heardByA](auto& l) { return l.size() > heardByA; }));
            if (b->events.items().size() != heard)
                ++lateEvents;
            a.reset(); // the destructor stops the last watch
            b.reset();
        }
    });
    writing = false;
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(lateEvents, 0);
}

TEST_F(CFileWatcherTest, AChangeHeldUpByItsOwnerKeepsOtherWatchersFreeAndItsOwnStopWaitsForIt)
{
    // The subscriber of one watcher waits for a lock of its owner, as an upload file's handler does;
    // meanwhile the owner's thread starts and stops other watchers with that lock held.
    struct HeldOwner
    {
        HeldOwner() { watcher.changeEvent += Poco::delegate(this, &HeldOwner::onChange); }
        ~HeldOwner() { watcher.changeEvent -= Poco::delegate(this, &HeldOwner::onChange); }
        void onChange(const void*, files_watch::FileSystemEvent&)
        {
            // Recorded before the lock is taken, so the test can tell that the handler is running
            // and about to block.
            entered.add(1);
            std::lock_guard<std::mutex> lock(ownerMutex);
            finished = true;
        }
        CFileWatcher watcher;
        std::mutex ownerMutex;
        Recorder<int> entered;
        std::atomic<bool> finished{false};
    } held;

    files_test::runBounded([&] {
        // Locked before the watch starts, so the handler cannot finish until the test lets it.
        std::unique_lock<std::mutex> ownerLock(held.ownerMutex);
        ASSERT_EQ(held.watcher.startWatching(file("held.txt")), 0);
        bremmel_test::writeFile(file("held.txt"), "x");
        ASSERT_TRUE(held.entered.waitFor([](auto& l) { return !l.empty(); }));

        // These calls run while the handler is blocked. They would hang if a change were raised
        // under a lock that starting or stopping another watcher also needs.
        Watched other, third;
        EXPECT_EQ(other.watcher.startWatching(file("other.txt")), 0);
        EXPECT_EQ(third.watcher.startWatching(file("third.txt")), 0);
        third.watcher.stopWatching();

        // The held watcher's own stop (not the last watch) returns only once the running change has
        // been raised.
        std::atomic<bool> finishedWhenStopped{false};
        std::atomic<bool> stopped{false};
        // The stop needs a thread of its own: it waits for the handler, which waits for the lock
        // held here, so calling it directly would deadlock.
        std::thread stopper([&] {
            held.watcher.stopWatching();
            finishedWhenStopped = held.finished.load();
            stopped = true;
        });
        // The result is ignored on purpose. A stop that returns too early gets up to 500 ms to do
        // so, reads finished as false and fails the check below; a stop that waits as it must uses
        // up the whole time.
        bremmel_test::waitUntil([&] { return stopped.load(); }, std::chrono::milliseconds(500));
        // Must come before the join, since the stopper cannot end until the handler gets this
        // lock.
        ownerLock.unlock();
        stopper.join();
        EXPECT_TRUE(finishedWhenStopped);
        other.watcher.stopWatching();
    });
}

TEST_F(CFileWatcherTest, DirectoriesWatcherRoutesByIdAndRefusesMissingFolders)
{
    struct Callback : CDirectoriesWatcher::IWatchCallback
    {
        void onWatchEvent(unsigned long id, const std::string& directory, const std::string& fileName,
                          files_watch::FileSystemEvent event) override
        {
            seen.add(std::to_string(id) + " " + directory + " " + fileName + " " + std::to_string(event));
        }
        Recorder<std::string> seen;
    } first, second;

    CDirectoriesWatcher* dirs = CSingleton<CDirectoriesWatcher>::getInstance();
    EXPECT_EQ(dirs->watchDirectory(m_dir.path() + "/missing", &first), CDirectoriesWatcher::NO_WATCH_ID);
    const unsigned long a = dirs->watchDirectory(m_dir.path(), &first);
    // The same folder again, through the wide-string overload: it gets a watch and a callback of
    // its own.
    const unsigned long b = dirs->watchDirectory(std::wstring(m_dir.path().begin(), m_dir.path().end()), &second);
    ASSERT_NE(a, CDirectoriesWatcher::NO_WATCH_ID);
    ASSERT_NE(b, CDirectoriesWatcher::NO_WATCH_ID);

    bremmel_test::writeFile(file("x"), "");
    // Text in the form the callback records: id, folder as it was passed in, file name and event
    // number, so for id 7 it reads "7", the folder, "x" and "1".
    const std::string expectA = std::to_string(a) + " " + m_dir.path() + " x 1";
    const std::string expectB = std::to_string(b) + " " + m_dir.path() + " x 1";
    EXPECT_TRUE(first.seen.waitFor([&](auto& l) { return !l.empty() && l.front() == expectA; }));
    EXPECT_TRUE(second.seen.waitFor([&](auto& l) { return !l.empty() && l.front() == expectB; }));
    // The watches must end before the two callbacks go out of scope, because the directories
    // watcher is a singleton and outlives them.
    dirs->unwatchDirectory(a);
    dirs->unwatchDirectory(b);
    // The line before removed the last watch and with it the watcher underneath, so repeating the
    // call finds nothing to remove and just logs that.
    dirs->unwatchDirectory(b);
    EXPECT_NE(logText().find("unwatchDirectory: m_watcherPtr is NULL, most likely no watches have been added"),
              std::string::npos);
}
