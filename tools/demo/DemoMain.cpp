// bremmel-demo: uploads a folder through the upload manager, downloads it back through the download
// manager and compares every byte, as the application will drive the library. See --help.

#include "bm-transfers/Account/CBucket.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Managers/CUploadManager.h"
#include "bm-transfers/Startup/CBmTransfersInitializer.h"
#include "shims/macos/RunLoop.h"
#include "tools/demo/TransferWatch.h"

#include <Poco/DigestStream.h>
#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/MD5Engine.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

using bm_transfers::CDownloadManager;
using bm_transfers::CTransferManagerBase;
using bm_transfers::CUploadManager;
using bremmel_demo::TransferWatch;
using Clock = std::chrono::steady_clock;

namespace
{

const std::uint64_t kMiB = 1024 * 1024;

// The defaults quoted in this text repeat those in Options and have to change with them: 4194304
// is 4 * kMiB, and 600 is timeoutSeconds.
void usage(std::ostream& out)
{
    out << "usage: bremmel-demo --service URL [--folder DIR] [--throttle BYTES_PER_SECOND]\n"
           "                    [--user ID:PASSWORD | --bucket ID:TOKEN] [--part-size BYTES]\n"
           "                    [--store DIR] [--into DIR] [--only upload|download] [--resume]\n"
           "                    [--timeout SECONDS] [--quiet]\n"
           "\n"
           "Uploads every file of a folder into a new bucket of the service through the upload\n"
           "manager, downloads them back through the download manager and compares every byte.\n"
           "Exits with 0 only when every file came back identical.\n"
           "\n"
           "options:\n"
           "  --service URL        the service's REST base URL (scripts/demo starts the double)\n"
           "  --folder DIR         the files to send (default: a few small files and one of\n"
           "                       several parts, made for the run)\n"
           "  --throttle N         limit each direction to N bytes per second (default: none)\n"
           "  --user ID:PASSWORD   the account that creates the bucket (demo@example.test:demo)\n"
           "  --bucket ID:TOKEN    use this bucket instead; its files are file-1, file-2, ... in\n"
           "                       the order of their paths\n"
           "  --part-size N        files above N bytes go in parts of N bytes (4194304)\n"
           "  --store DIR          the library's folder: transfer database and log (default: a\n"
           "                       temporary folder, removed after a verified run)\n"
           "  --into DIR           where downloads go (default: a temporary folder)\n"
           "  --only upload        upload and stop; --only download: download what --bucket holds\n"
           "  --resume             only resume what the store holds, then print each file's end\n"
           "  --timeout SECONDS    give up after this long (600)\n"
           "  --quiet              print only the end of each file and the verdict\n";
}

// Filled by parse(), then completed by main(), which puts real paths into store, into and folder
// where they were left empty. An empty bucketId means that a bucket is created with the user's
// account, and an empty only means upload followed by download.
struct Options
{
    std::string service;
    std::string folder;
    std::uint64_t throttle = 0;
    std::string userId = "demo@example.test";
    std::string password = "demo";
    std::string bucketId;
    std::string bucketToken;
    std::uint64_t partSize = 4 * kMiB;
    std::string store;
    std::string into;
    std::string only;
    bool resume = false;
    unsigned timeoutSeconds = 600;
    bool quiet = false;
};

// One file to send: its path below the folder (with "/"), the full path, its size and digest.
struct SourceFile
{
    std::string relative;
    std::string path;
    std::uint64_t size = 0;
    // Milliseconds since the epoch, cut down from Poco's microseconds and handed to the download
    // manager as the modification time.
    std::uint64_t modifiedMs = 0;
    std::string md5;
    // Identifies the file in the bucket and in the watch. Demo::bucket() sets it, so it is empty
    // until then.
    std::string id;
};

// Accepts plain decimal digits only, so a sign, a space or a unit is refused. The limit of 19
// digits keeps std::stoull from overflowing: the largest accepted text, 9999999999999999999, is
// still below 2^64. On failure value is left as it was.
bool parseNumber(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(text);
    return true;
}

// Splits at the first colon, so the second part may contain colons itself: "me:a:b" gives "me" and
// "a:b". Both parts must be non-empty, and the outputs are written only on success, which keeps
// the defaults in Options intact after a bad value.
bool splitPair(const std::string& text, std::string& first, std::string& second)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    first = text.substr(0, colon);
    second = text.substr(colon + 1);
    return true;
}

// Bytes that differ from one position to the next, so that a shifted or repeated range shows.
void writePattern(const std::string& path, std::uint64_t size, unsigned seed)
{
    std::ofstream out(path, std::ios::binary);
    // The generator state lives outside the block loop, so the sequence runs on across the
    // 65536-byte blocks instead of starting again with each of them. The seed gives each sample
    // file a different sequence, and the same seed gives the same bytes in every run.
    std::uint32_t x = seed * 2654435761u + 12345u;
    std::string block;
    for (std::uint64_t done = 0; done < size;)
    {
        block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 65536)));
        for (char& c : block)
        {
            x = x * 1103515245u + 12345u;
            // The low bits of such a generator repeat after very few steps (the lowest byte after
            // 256), so the byte is taken from bits 16 to 23.
            c = static_cast<char>(x >> 16);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        done += block.size();
    }
}

// The sample folder: a few small files, one in a sub-folder, and one of several parts.
void makeSampleFolder(const std::string& folder, std::uint64_t partSize)
{
    Poco::File(folder + "/photos").createDirectories();
    std::ofstream(folder + "/notes.txt") << "Files sent and received by the Bremmel demo.\n";
    writePattern(folder + "/data.csv", 40 * 1024 + 7, 1);
    writePattern(folder + "/photos/beach.jpg", 300 * 1024 + 1, 2);
    // Two and a half parts plus 123 bytes, so the file ends in a part shorter than the rest. With
    // the default part size of 4194304 that is 10485883 bytes: two full parts and one of 2097275.
    writePattern(folder + "/video.mov", 2 * partSize + partSize / 2 + 123, 3);
}

std::string md5Of(const std::string& path)
{
    Poco::MD5Engine engine;
    Poco::DigestOutputStream digest(engine);
    std::ifstream in(path, std::ios::binary);
    Poco::StreamCopier::copyStream(in, digest);
    // Closing flushes what the stream still buffers into the engine. Without it the digest could
    // miss the tail of the file.
    digest.close();
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// Walks the folder depth first and appends to files, extending the prefix with each level:
// "photos/" and "beach.jpg" give "photos/beach.jpg". Empty folders leave no trace, and the order
// is whatever the directory yields, so the caller sorts.
void listFiles(const Poco::Path& folder, const std::string& prefix, std::vector<SourceFile>& files)
{
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
    {
        // Links are skipped before the type checks, because those follow a link to its target. A
        // link to a parent folder would otherwise make the recursion go round in circles.
        if (it->isLink())
            continue;
        const std::string relative = prefix + it.name();
        if (it->isDirectory())
        {
            listFiles(it.path(), relative + "/", files);
        }
        else if (it->isFile())
        {
            SourceFile file;
            file.relative = relative;
            file.path = it.path().toString();
            file.size = it->getSize();
            file.modifiedMs = static_cast<std::uint64_t>(it->getLastModified().epochMicroseconds() / 1000);
            files.push_back(file);
        }
    }
}

// Compares block by block, so large files need only two 64 KiB buffers. A file that cannot be
// opened counts as different.
bool sameBytes(const std::string& a, const std::string& b)
{
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right)
        return false;
    std::vector<char> x(65536);
    std::vector<char> y(65536);
    while (true)
    {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        // The counts are compared first, so files of unequal length differ at the latest in the
        // block where the shorter one ends. Only the bytes actually read are compared, since the
        // rest of a buffer still holds the previous block.
        if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin()))
            return false;
        // Both files ended at the same place with nothing different before it. Two empty files get
        // here on the first pass.
        if (left.gcount() == 0)
            return true;
    }
}

std::string fileUrl(const std::string& path)
{
    Poco::URI uri;
    uri.setScheme("file");
    uri.setPath(path);
    return uri.toString();
}

// Runs the main run loop (where power messages arrive) and redraws until done() or the deadline.
bool waitFor(TransferWatch& watch, Clock::time_point deadline, const std::function<bool()>& done)
{
    // done() is asked before the clock, so work that has finished counts as finished even when the
    // deadline has just passed. The condition may be evaluated many times, here and inside
    // runUntil, so it has to tolerate further calls after it has returned true.
    while (!done())
    {
        if (Clock::now() >= deadline)
            return false;
        // The run loop can return as soon as done() holds. The 250 ms limit is there so that the
        // display and the deadline get their turn while nothing finishes.
        macos_shim::RunLoop::main()->runUntil(done, std::chrono::milliseconds(250));
        watch.draw();
    }
    watch.draw();
    return true;
}

// Waits for the group to complete (a completed group leaves its manager); an errored group is resumed,
// as the user would, up to three times.
template <typename Manager, typename State>
bool waitForGroup(Manager& manager, int id, TransferWatch::Direction direction, TransferWatch& watch,
                  Clock::time_point deadline)
{
    int resumes = 0;
    bool failed = false;
    const bool ended = waitFor(watch, deadline, [&] {
        // The watch is asked first, because a completed group has left the manager and
        // getGroupState could no longer find it. For a group not yet reported as completed, a
        // failing getGroupState ends the wait as a failure.
        const auto reported = watch.groups(direction);
        auto last = reported.find(static_cast<std::uint32_t>(id));
        if (last != reported.end() && last->second == CTransferManagerBase::GROUP_STATUS_COMPLETED)
            return true;
        State state;
        // The assignment yields true, which ends the wait, while failed keeps that end from being
        // taken for success.
        if (manager.getGroupState(id, state) != 0)
            return failed = true;
        if (state.status == CTransferManagerBase::GROUP_STATUS_COMPLETED)
            return true;
        // A paused group is treated like an errored one as long as it holds files. A paused group
        // without files is left alone, and the wait goes on.
        if (state.status == CTransferManagerBase::GROUP_STATUS_ERRORED ||
            (state.status == CTransferManagerBase::GROUP_STATUS_PAUSED && !state.empty))
        {
            // The first three bad states each lead to a resume, and the fourth gives up. The
            // counter covers the whole wait and does not go back when the group makes progress in
            // between.
            if (resumes == 3)
                return failed = true;
            ++resumes;
            manager.resumeGroup(id);
        }
        return false;
    });
    return ended && !failed;
}

// Ends the progress display before printing, so that the verdict gets a line of its own. It
// returns 1 as the exit code for callers that pass it straight on. Callers may have finished the
// watch already, so finish() can run more than once.
int fail(TransferWatch& watch, const std::string& why)
{
    watch.finish();
    std::cout << "FAILED: " << why << std::endl;
    return 1;
}

// Carries one run from bucket to verdict. run() first settles the bucket and the file ids, since
// upload, download and verification all look files up by id. It then goes through the steps until
// one returns a non-zero result, which becomes the exit code. Options and watch are held by
// reference and have to outlive the object.
class Demo
{
public:
    Demo(const Options& options, TransferWatch& watch)
        : m_options(options), m_watch(watch), m_deadline(Clock::now() + std::chrono::seconds(options.timeoutSeconds))
    {}

    int run(std::vector<SourceFile>& files)
    {
        // Resuming takes everything from the store, so neither the bucket options nor files play a
        // part; main() leaves the list empty in this case.
        if (m_options.resume)
            return resume();
        if (!bucket(files))
            return 1;
        if (m_options.only != "download")
        {
            const int result = upload(files);
            if (result != 0 || m_options.only == "upload")
                return result;
        }
        std::string folder;
        const int result = download(files, folder);
        return result != 0 ? result : verify(files, folder);
    }

private:
    bool bucket(std::vector<SourceFile>& files)
    {
        if (!m_options.bucketId.empty())
        {
            m_bucket.bucketId = m_options.bucketId;
            m_bucket.token = m_options.bucketToken;
            // Ids follow the position in the sorted list, counting from 1. The folder therefore
            // has to hold the same set of paths as when the bucket was filled: one extra file near
            // the front shifts every id after it.
            for (std::size_t i = 0; i < files.size(); ++i)
                files[i].id = "file-" + std::to_string(i + 1);
            return true;
        }
        bm_transfers::CBucket::UserCredentials credentials{m_options.userId, m_options.password};
        bm_transfers::CBucket account(credentials, "Sent with the Bremmel demo");
        const bm_transfers::CBucket::BucketDetails details = account.init();
        if (details.bucketId.empty())
        {
            fail(m_watch, "could not log in as " + m_options.userId + " and create a bucket");
            return false;
        }
        m_bucket.bucketId = details.bucketId;
        m_bucket.token = details.token;
        m_bucket.tokenExpires = details.tokenExpires;
        for (SourceFile& file : files)
        {
            // The file has to be known to the service before it can be sent, and the id it answers
            // with is the one used from here on. An empty id counts as a refusal and stops the run
            // before anything is uploaded.
            file.id = account.addFile(fileUrl(file.path)).fileId;
            if (file.id.empty())
            {
                fail(m_watch, "the service refused to add " + file.relative);
                return false;
            }
        }
        if (!m_options.quiet)
            std::cout << "bucket " << m_bucket.bucketId << ": " << files.size() << " files" << std::endl;
        return true;
    }

    int upload(const std::vector<SourceFile>& files)
    {
        CUploadManager manager;
        CUploadManager::Configuration configuration = manager.getConfiguration();
        configuration.minMultipartSize = m_options.partSize;
        configuration.throttleBytesPerSecond = m_options.throttle;
        manager.setConfiguration(configuration);
        manager.subscribeToEvents(m_watch.uploadCallback());
        // createGroup takes over the object it is given, so it gets a copy; download() needs
        // m_bucket again later.
        bm_transfers::transfer_defs::BucketInfo bucket = m_bucket;
        const int id = manager.createGroup(std::move(bucket));
        if (id < 0)
            return fail(m_watch, "the upload manager made no group");
        std::vector<CUploadManager::FileDesc> descs;
        for (const SourceFile& file : files)
        {
            CUploadManager::FileDesc desc;
            desc.uid = file.id;
            desc.fileURL = fileUrl(file.path);
            descs.push_back(desc);
            // The watch learns the readable name before the files are queued, so that progress can
            // be shown under the path instead of the bare id.
            m_watch.name(TransferWatch::UPLOAD, file.id, file.relative);
        }
        manager.queueFiles(id, descs);
        manager.markQueue(id);
        manager.startup();
        const bool completed = waitForGroup<CUploadManager, CUploadManager::GroupState>(
            manager, id, TransferWatch::UPLOAD, m_watch, m_deadline);
        // Events are cut off first, then the manager is stopped, and only then is the display
        // finished. The verdict is printed last, after the manager has been shut down.
        manager.subscribeToEvents(nullptr);
        manager.shutdown();
        m_watch.finish();
        return completed ? 0 : fail(m_watch, "the upload did not complete");
    }

    int download(const std::vector<SourceFile>& files, std::string& folder)
    {
        CDownloadManager manager;
        CTransferManagerBase::Configuration configuration = manager.getConfiguration();
        configuration.throttleBytesPerSecond = m_options.throttle;
        manager.setConfiguration(configuration);
        manager.subscribeToEvents(m_watch.downloadCallback());
        manager.startup();
        bm_transfers::transfer_defs::BucketInfo bucket = m_bucket;
        // The folder is passed as a temporary copy, because the options are const here and still
        // name the folder that main() may remove at the end.
        const int id = manager.createGroup(std::move(bucket), std::string(m_options.into), "Bremmel demo", nullptr);
        if (id < 0)
            return fail(m_watch, "the download manager made no group");
        std::vector<CDownloadManager::FileDownloadDetails> details;
        for (const SourceFile& file : files)
        {
            CDownloadManager::FileDownloadDetails detail;
            detail.id = file.id;
            detail.path = file.relative;
            // Size, time and digest come from the local source files, not from the service, so the
            // manager is told what the content should be independently of what the bucket
            // delivers.
            detail.size = file.size;
            detail.modified = file.modifiedMs;
            detail.md5Digest = file.md5;
            details.push_back(std::move(detail));
            m_watch.name(TransferWatch::DOWNLOAD, file.id, file.relative);
        }
        manager.queueFiles(id, details);
        CDownloadManager::GroupState state;
        // The manager decides on the actual folder, so verify() has to be told about it. It is
        // read before the wait, because a completed group leaves its manager and its state with
        // it.
        if (manager.getGroupState(id, state) == 0)
            folder = state.downloadPath;
        const bool completed = waitForGroup<CDownloadManager, CDownloadManager::GroupState>(
            manager, id, TransferWatch::DOWNLOAD, m_watch, m_deadline);
        manager.subscribeToEvents(nullptr);
        manager.shutdown();
        m_watch.finish();
        return completed ? 0 : fail(m_watch, "the download did not complete");
    }

    // A file is good only if its bytes match and the managers reported it as completed. Identical
    // bytes without that report count as a failure too, so a missing event does not go unnoticed.
    int verify(const std::vector<SourceFile>& files, const std::string& folder)
    {
        std::size_t good = 0;
        std::uint64_t bytes = 0;
        for (const SourceFile& file : files)
        {
            const std::string copy = folder + "/" + file.relative;
            const bool same = sameBytes(file.path, copy);
            const bool reported =
                m_watch.file(TransferWatch::DOWNLOAD, file.id).status == CTransferManagerBase::FILE_STATUS_COMPLETED &&
                (m_options.only == "download" ||
                 m_watch.file(TransferWatch::UPLOAD, file.id).status == CTransferManagerBase::FILE_STATUS_COMPLETED);
            if (same && reported)
            {
                ++good;
                bytes += file.size;
            }
            else
            {
                std::cout << (same ? "NOT REPORTED COMPLETED: " : "DIFFERS: ") << file.relative << std::endl;
            }
        }
        if (good != files.size())
            return fail(m_watch, std::to_string(files.size() - good) + " of " + std::to_string(files.size()) +
                                     " files did not come back intact");
        std::cout << "VERIFIED: " << good << " files, " << TransferWatch::bytesText(bytes) << ", every byte identical"
                  << std::endl;
        return 0;
    }

    // Restores both managers from the store, lets them finish, and prints how each file ended.
    int resume()
    {
        CUploadManager uploads;
        CDownloadManager downloads;
        uploads.subscribeToEvents(m_watch.uploadCallback());
        downloads.subscribeToEvents(m_watch.downloadCallback());
        uploads.startup();
        downloads.startup();
        // An errored group is resumed, as the user would, up to three times.
        std::map<std::pair<int, std::uint32_t>, int> resumes;
        bool failed = false;
        const auto settled = [&](auto& manager, int direction, const CTransferManagerBase::GroupState& s) {
            if (s.status == CTransferManagerBase::GROUP_STATUS_COMPLETED)
                return true;
            if (s.status == CTransferManagerBase::GROUP_STATUS_ERRORED ||
                (s.status == CTransferManagerBase::GROUP_STATUS_PAUSED && !s.empty))
            {
                int& count = resumes[{direction, s.id}];
                // The old count is compared and then raised, so the calls that see 0, 1 and 2
                // resume the group, and the one that sees 3 sets failed.
                if (count++ == 3)
                    failed = true;
                else
                    manager.resumeGroup(static_cast<int>(s.id));
            }
            return false;
        };
        const bool ended = waitFor(m_watch, m_deadline,
                                   [&] {
                                       // The groups are fetched afresh on each pass, since
                                       // completed ones drop out of the managers. When both lists
                                       // are empty, done stays true and the wait ends, which also
                                       // covers a store that held nothing to resume.
                                       std::vector<CUploadManager::GroupState> up;
                                       uploads.fetchGroupsInfo(up);
                                       std::vector<CDownloadManager::GroupState> down;
                                       downloads.fetchGroupsStates(down);
                                       bool done = true;
                                       // settled() stands on the left of the && so that it runs
                                       // for every group. The other way round, the first
                                       // unfinished group would keep the ones behind it from being
                                       // resumed in that pass.
                                       for (const auto& state : up)
                                           done = settled(uploads, TransferWatch::UPLOAD, state) && done;
                                       for (const auto& state : down)
                                           done = settled(downloads, TransferWatch::DOWNLOAD, state) && done;
                                       return done || failed;
                                   }) &&
                           !failed;
        uploads.subscribeToEvents(nullptr);
        downloads.subscribeToEvents(nullptr);
        uploads.shutdown();
        downloads.shutdown();
        m_watch.finish();
        int resumed = 0;
        // The attempt that gave up also raised the count, and the condition may have run again
        // after that, so a value above 3 still stands for three resumes.
        for (const auto& entry : resumes)
            resumed += std::min(entry.second, 3);
        std::cout << "RESUMED " << resumed << " times" << std::endl;
        // The end of each file is printed before the verdict, so a run that failed or timed out
        // also shows how far each one came.
        for (int direction : {TransferWatch::UPLOAD, TransferWatch::DOWNLOAD})
        {
            for (const auto& file : m_watch.files(static_cast<TransferWatch::Direction>(direction)))
                std::cout << "END " << (direction == TransferWatch::UPLOAD ? "upload " : "download ") << file.first
                          << " " << CTransferManagerBase::fileStatusText(file.second.status) << std::endl;
        }
        return ended ? 0 : fail(m_watch, "what the store held did not complete in time");
    }

    const Options& m_options;
    TransferWatch& m_watch;
    // Set once in the constructor and shared by all waits. With the default of 600 seconds, an
    // upload that takes 500 leaves 100 for the download.
    Clock::time_point m_deadline;
    bm_transfers::transfer_defs::BucketInfo m_bucket;
};

// Returns -1 when the run should go on; any other value is the exit code: 0 after --help, 2 after
// a refusal. Options are handled from left to right, so a repeated one takes its last value, and a
// mistake before --help is reported instead of the help.
int parse(int argc, char** argv, Options& options)
{
    auto refuse = [](const std::string& why) {
        std::cerr << "bremmel-demo: " << why << "\n(bremmel-demo --help lists the options)\n";
        return 2;
    };
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
        {
            usage(std::cout);
            return 0;
        }
        if (arg == "--resume" || arg == "--quiet")
        {
            (arg == "--resume" ? options.resume : options.quiet) = true;
            continue;
        }
        static const char* const valued[] = {"--service",   "--folder", "--throttle", "--user", "--bucket",
                                             "--part-size", "--store",  "--into",     "--only", "--timeout"};
        // Checked before looking for a value, so an unknown option at the end of the line is
        // reported as unknown and not as lacking a value.
        if (std::find(std::begin(valued), std::end(valued), arg) == std::end(valued))
            return refuse("unknown option " + arg);
        if (i + 1 >= argc)
            return refuse(arg + " needs a value");
        const std::string value = argv[++i];
        std::uint64_t number = 0;
        // Each test joins the option's name with the check of its value. A bad value such as
        // "--part-size 100" fails its own branch, matches no later one and ends in the refusal at
        // the bottom. The splitPair branches have nothing left to do, because the call has already
        // stored both halves.
        if (arg == "--service")
            options.service = value;
        else if (arg == "--folder")
            options.folder = value;
        else if (arg == "--store")
            options.store = value;
        else if (arg == "--into")
            options.into = value;
        else if (arg == "--throttle" && parseNumber(value, number))
            options.throttle = number;
        else if (arg == "--part-size" && parseNumber(value, number) && number >= 1024)
            options.partSize = number;
        else if (arg == "--timeout" && parseNumber(value, number) && number > 0 && number < 1000000)
            options.timeoutSeconds = static_cast<unsigned>(number);
        else if (arg == "--user" && splitPair(value, options.userId, options.password))
            continue;
        else if (arg == "--bucket" && splitPair(value, options.bucketId, options.bucketToken))
            continue;
        else if (arg == "--only" && (value == "upload" || value == "download"))
            options.only = value;
        else
            return refuse("bad value for " + arg);
    }
    if (options.service.empty())
        return refuse("--service URL is needed (scripts/demo starts a service double and passes it)");
    const Poco::URI uri(options.service);
    // An address without a scheme is caught here as well: in "localhost:8080" the part before the
    // colon is read as the scheme.
    if ((uri.getScheme() != "http" && uri.getScheme() != "https") || uri.getHost().empty())
        return refuse("--service takes an http or https URL");
    if (options.only == "download" && options.bucketId.empty())
        return refuse("--only download needs --bucket");
    // The local files are needed twice here: their order gives the ids, and their bytes are what
    // the download is compared with.
    if (options.only == "download" && options.folder.empty())
        return refuse("--only download needs --folder with the files the bucket holds");
    return -1;
}

// A new folder below the temporary folder.
std::string temporaryFolder(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one. The result looks like
    // "/tmp/bremmel-demo-store-XXXXXX", where the six X are what mkdtemp replaces.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    // mkdtemp writes the final name into its argument, so it needs a writable buffer that ends in
    // a zero byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("cannot make a temporary folder below " + pattern);
    return buffer.data();
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    const int parsed = parse(argc, argv, options);
    if (parsed >= 0)
        return parsed;

    // Both facts are noted before the empty paths are filled in, because the cleanup at the end
    // may only remove folders that this run made itself.
    const bool temporaryStore = options.store.empty();
    const bool temporaryInto = options.into.empty();
    // Stays at failure until the demo returns its own result.
    int result = 1;
    try
    {
        if (temporaryStore)
            options.store = temporaryFolder("bremmel-demo-store");
        if (temporaryInto)
            options.into = temporaryFolder("bremmel-demo-downloads");
        Poco::File(options.store).createDirectories();
        Poco::File(options.into).createDirectories();

        std::vector<SourceFile> files;
        if (!options.resume)
        {
            if (options.folder.empty())
            {
                // The sample lies inside the store, so it disappears together with a temporary
                // store and remains in a folder given with --store.
                options.folder = options.store + "/sample";
                makeSampleFolder(options.folder, options.partSize);
            }
            listFiles(Poco::Path::forDirectory(Poco::Path(options.folder).absolute().toString()), "", files);
            // Directory order is not fixed, so sorting by path makes the run repeatable and gives
            // --bucket its numbering of file-1, file-2 and so on.
            std::sort(files.begin(), files.end(),
                      [](const SourceFile& a, const SourceFile& b) { return a.relative < b.relative; });
            if (files.empty())
            {
                std::cerr << "bremmel-demo: no files in " << options.folder << std::endl;
                return 2;
            }
            // The digests are taken before any transfer starts, so the download is checked against
            // the content as it was at this point.
            for (SourceFile& file : files)
                file.md5 = md5Of(file.path);
        }

        // The configuration is complete before initialize() is called, so the library starts with
        // this store, service and proxy choice already in place.
        auto* config = bm_transfers::CBmTransfersGlobalConfig::getInstance();
        const std::string store = Poco::Path(options.store).absolute().toString();
        config->setAppFilesPath(std::wstring(store.begin(), store.end()));
        config->setRestEndPointUrl(options.service);
        config->setUserAgent("bremmel-demo");
        const std::string host = Poco::URI(options.service).getHost();
        // The double on this machine is reached directly; any other service the way the system's proxy
        // settings say.
        config->setProxyServerCheckEnabled(host != "127.0.0.1" && host != "localhost" && host != "::1");
        if (!bm_transfers::CBmTransfersInitializer::initialize())
        {
            std::cout << "FAILED: the transfer library did not start (see " << store << "/bm_transfers.log)"
                      << std::endl;
            return 1;
        }
        {
            // The inner block destroys the demo and its watch before the library is shut down
            // below. The second argument is true only on a terminal and without --quiet, so output
            // sent to a file or a pipe does not get it.
            TransferWatch watch(std::cout, !options.quiet && isatty(STDOUT_FILENO) == 1, options.quiet);
            if (!options.quiet && !options.resume)
                std::cout << "store " << store << ", service " << options.service << std::endl;
            Demo demo(options, watch);
            result = demo.run(files);
        }
        bm_transfers::CBmTransfersInitializer::unitialize();
    }
    catch (const std::exception& e)
    {
        std::cout << "FAILED: " << e.what() << std::endl;
        result = 1;
    }
    // Only a temporary store is removed, with everything in it, and only after success. After a
    // failure the store stays for inspection, whoever chose it, and its path is printed.
    if (result == 0 && temporaryStore)
        Poco::File(options.store).remove(true);
    else if (result != 0)
        std::cout << "the library's store and log are kept in " << options.store << std::endl;
    // A temporary download folder goes after a verified run, and always where nothing was downloaded
    // into it.
    if (temporaryInto && !options.into.empty() && (result == 0 || options.only == "upload" || options.resume) &&
        Poco::File(options.into).exists())
        Poco::File(options.into).remove(true);
    return result;
}
