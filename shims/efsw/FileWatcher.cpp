#include "shims/efsw/FileWatcher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace efsw
{

namespace
{

// What the watches report: entries created, deleted, written to, and moved in or out.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// How long a moved-from without its moved-to waits for it. The kernel queues the two halves of a
// rename one after the other, so a read can fall between them; a half that stays alone is a move
// out of (or into) the folder.
constexpr int kMovePartnerWaitMs = 100;

// Whether the records end with a moved-from whose moved-to has not been read yet.
bool awaitsMovePartner(const char* buffer, size_t size)
{
    std::vector<uint32_t> open;
    size_t offset = 0;
    while (offset + sizeof(inotify_event) <= size)
    {
        inotify_event event;
        std::memcpy(&event, buffer + offset, sizeof(event));
        offset += sizeof(inotify_event) + event.len;
        if (event.mask & IN_MOVED_FROM)
            open.push_back(event.cookie);
        else if (event.mask & IN_MOVED_TO)
            open.erase(std::remove(open.begin(), open.end(), event.cookie), open.end());
    }
    return !open.empty();
}

// One action read from the kernel, before it is handed to the watches of its folder.
struct Note
{
    int wd;
    std::string fileName;
    Action action;
    std::string oldFileName;
};

} // namespace

// m_mutex guards m_watches and m_nextId; it is never held while a listener runs.
class FileWatcher::Impl
{
public:
    Impl();
    ~Impl();

    WatchID addWatch(const std::string& directory, FileWatchListener* listener);
    void removeWatch(WatchID watchid);
    void removeWatch(const std::string& directory);
    void watch();

private:
    struct Watch
    {
        std::string directory;
        FileWatchListener* listener;
        int wd;
    };

    void run();
    void readNotes(const char* buffer, size_t size, std::vector<Note>& notes) const;
    void deliver(const Note& note);
    void removeWatchLocked(std::map<WatchID, Watch>::iterator it);

    int m_inotifyFd = -1;
    int m_wakeFd = -1;
    std::thread m_thread;
    bool m_started = false;

    std::mutex m_mutex;
    std::map<WatchID, Watch> m_watches;
    WatchID m_nextId = 1;
};

FileWatcher::Impl::Impl()
{
    m_inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_CLOEXEC);
}

FileWatcher::Impl::~Impl()
{
    if (m_thread.joinable())
    {
        const uint64_t one = 1;
        while (write(m_wakeFd, &one, sizeof(one)) < 0 && errno == EINTR)
        {}
        m_thread.join();
    }
    if (m_inotifyFd >= 0)
        close(m_inotifyFd);
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

WatchID FileWatcher::Impl::addWatch(const std::string& directory, FileWatchListener* listener)
{
    if (m_inotifyFd < 0 || m_wakeFd < 0 || !listener)
        return Errors::Unspecified;

    struct stat st;
    if (stat(directory.c_str(), &st) != 0)
        return errno == EACCES ? Errors::FileNotReadable : Errors::FileNotFound;
    if (!S_ISDIR(st.st_mode))
        return Errors::FileNotFound;

    std::lock_guard<std::mutex> lock(m_mutex);
    // The kernel answers the same descriptor for every watch of one folder; each of ours keeps it.
    const int wd = inotify_add_watch(m_inotifyFd, directory.c_str(), kWatchMask);
    if (wd < 0)
    {
        if (errno == EACCES)
            return Errors::FileNotReadable;
        if (errno == ENOENT || errno == ENOTDIR)
            return Errors::FileNotFound;
        return Errors::Unspecified;
    }
    const WatchID id = m_nextId++;
    m_watches.emplace(id, Watch{directory, listener, wd});
    return id;
}

void FileWatcher::Impl::removeWatchLocked(std::map<WatchID, Watch>::iterator it)
{
    const int wd = it->second.wd;
    m_watches.erase(it);
    for (const auto& entry : m_watches)
    {
        if (entry.second.wd == wd)
            return;
    }
    // Fails harmlessly when the folder went away and the kernel dropped the watch itself.
    inotify_rm_watch(m_inotifyFd, wd);
}

void FileWatcher::Impl::removeWatch(WatchID watchid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_watches.find(watchid);
    if (it != m_watches.end())
        removeWatchLocked(it);
}

void FileWatcher::Impl::removeWatch(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_watches.begin(); it != m_watches.end();)
    {
        auto next = std::next(it);
        if (it->second.directory == directory)
            removeWatchLocked(it);
        it = next;
    }
}

void FileWatcher::Impl::watch()
{
    if (m_started || m_inotifyFd < 0 || m_wakeFd < 0)
        return;
    m_started = true;
    m_thread = std::thread([this] { run(); });
}

void FileWatcher::Impl::run()
{
    alignas(struct inotify_event) char buffer[64 * 1024];
    std::vector<Note> notes;
    for (;;)
    {
        pollfd fds[2] = {{m_inotifyFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;

        const ssize_t got = read(m_inotifyFd, buffer, sizeof(buffer));
        if (got <= 0)
        {
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return;
        }
        size_t size = static_cast<size_t>(got);
        // A rename read in halves would become a delete and an add: wait a little for the other half
        // (at most kMovePartnerWaitMs in all, so a stream of events is never held up for longer).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMovePartnerWaitMs);
        while (awaitsMovePartner(buffer, size))
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd more[2] = {{m_inotifyFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            if (left.count() <= 0 || poll(more, 2, static_cast<int>(left.count())) <= 0 ||
                !(more[0].revents & POLLIN) || more[1].revents != 0)
                break;
            const ssize_t next = read(m_inotifyFd, buffer + size, sizeof(buffer) - size);
            if (next <= 0)
                break; // also when the rest of the buffer cannot take the next record
            size += static_cast<size_t>(next);
        }
        notes.clear();
        readNotes(buffer, size, notes);
        for (const Note& note : notes)
            deliver(note);
    }
}

void FileWatcher::Impl::readNotes(const char* buffer, size_t size, std::vector<Note>& notes) const
{
    // A rename inside one folder comes as a moved-from and a moved-to with one cookie; it becomes a
    // single move. A half without its partner is a delete (moved out) or an add (moved in).
    std::map<uint32_t, size_t> movedFrom;
    size_t offset = 0;
    while (offset + sizeof(inotify_event) <= size)
    {
        inotify_event event;
        std::memcpy(&event, buffer + offset, sizeof(event));
        const char* nameStart = buffer + offset + sizeof(inotify_event);
        offset += sizeof(inotify_event) + event.len;
        if (offset > size || event.len == 0 || event.wd < 0)
            continue; // the folder itself, an overflow, or a torn record
        const std::string name(nameStart, strnlen(nameStart, event.len));
        if (name.empty())
            continue;

        if (event.mask & IN_CREATE)
            notes.push_back({event.wd, name, Actions::Add, std::string()});
        else if (event.mask & IN_DELETE)
            notes.push_back({event.wd, name, Actions::Delete, std::string()});
        else if (event.mask & IN_MODIFY)
            notes.push_back({event.wd, name, Actions::Modified, std::string()});
        else if (event.mask & IN_MOVED_FROM)
        {
            movedFrom[event.cookie] = notes.size();
            notes.push_back({event.wd, name, Actions::Delete, std::string()});
        }
        else if (event.mask & IN_MOVED_TO)
        {
            auto from = movedFrom.find(event.cookie);
            if (from != movedFrom.end() && notes[from->second].wd == event.wd)
            {
                Note& move = notes[from->second];
                move.oldFileName = move.fileName;
                move.fileName = name;
                move.action = Actions::Moved;
                movedFrom.erase(from);
            }
            else
            {
                notes.push_back({event.wd, name, Actions::Add, std::string()});
            }
        }
    }
}

void FileWatcher::Impl::deliver(const Note& note)
{
    std::vector<WatchID> targets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_watches)
        {
            if (entry.second.wd == note.wd)
                targets.push_back(entry.first);
        }
    }
    for (WatchID id : targets)
    {
        std::string directory;
        FileWatchListener* listener = nullptr;
        {
            // A watch removed by an earlier call gets nothing more.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_watches.find(id);
            if (it == m_watches.end())
                continue;
            directory = it->second.directory;
            listener = it->second.listener;
        }
        listener->handleFileAction(id, directory, note.fileName, note.action, note.oldFileName);
    }
}

FileWatcher::FileWatcher() : m_impl(new Impl()) {}

FileWatcher::~FileWatcher() = default;

WatchID FileWatcher::addWatch(const std::string& directory, FileWatchListener* listener, bool recursive)
{
    if (recursive)
        return Errors::Unspecified;
    return m_impl->addWatch(directory, listener);
}

void FileWatcher::removeWatch(WatchID watchid)
{
    m_impl->removeWatch(watchid);
}

void FileWatcher::removeWatch(const std::string& directory)
{
    m_impl->removeWatch(directory);
}

void FileWatcher::watch()
{
    m_impl->watch();
}

} // namespace efsw
