/*
 * Turns a kind of local data into concrete paths, using the folders named by the settings and the
 * file names from the transfer library. Fixed paths are listed whether or not they exist, while
 * logs are looked up on disk by prefix. For an issue report the same log lookup is narrowed by
 * size, and an oversized browser log is replaced by a copy of its end. Results are merged into the
 * caller's map, so several calls can fill one list and a repeated path appears once.
 */
#include "bm-mac/Bremmel-CEF/App/AppFilePathsCollector.h"

#include "bm-mac/Bremmel-CEF/App/AppGlobalObjects.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace bremmel
{

namespace
{

// The reference points into the object held by objects.settings and is valid only as long as that
// object lives.
const AppGlobalSettings& settingsOf(const AppGlobalObjects& objects)
{
    if (!objects.settings)
        throw IncompleteGlobalObjects();
    return *objects.settings;
}

void requireTransfersConfig(const AppGlobalObjects& objects)
{
    if (!objects.transfersConfig)
        throw IncompleteGlobalObjects();
}

// The sets of paths to be listed as plain files.
void addPlainFiles(const std::set<std::string>& paths, AppFilePathsCollector::FileList& files)
{
    for (const std::string& path : paths)
        files[path] = true;
}

// lstat looks at the entry itself, so a symbolic link counts as existing even when its target is
// gone.
bool exists(const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

// Follows links and answers 0 when the file cannot be read, so a log that vanishes after the
// folder scan adds nothing to the total instead of failing the report.
long long sizeOf(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// write may take only part of the text, so the loop goes on from the first unwritten byte. A call
// interrupted by a signal is repeated; other errors throw. Empty text writes nothing.
void writeAll(int fd, const std::string& text, const std::string& path)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            throw Poco::WriteFileException(path, std::strerror(errno));
        }
        done += static_cast<size_t>(written);
    }
}

} // namespace

void AppFilePathsCollector::getFilesForDataType(const AppGlobalObjects& objects, LocalDataTypes type, FileList& files)
{
    const AppGlobalSettings& settings = settingsOf(objects);
    std::string path;
    switch (type)
    {
    case LocalDatabase:
        requireTransfersConfig(objects);
        settings.getAppFilesPath(path);
        files[path + "/" + bm_transfers::CBmTransfersGlobalConfig::getDbFileName()] = true;
        break;
    case BrowserCache:
        settings.getBrowserCachePath(path);
        files[path] = false;
        break;
    case SettingsFile:
        settings.getSettingsFilePath(path);
        files[path] = true;
        break;
    case LogFiles:
    case IssueReportLogs: {
        requireTransfersConfig(objects);
        const bool forReport = type == IssueReportLogs;
        settings.getAppFilesPath(path);
        const std::set<std::string> libraryLogs =
            existingPathsStartingWith(path + "/" + bm_transfers::CBmTransfersGlobalConfig::getFirstLogFileName());
        addPlainFiles(forReport ? getMostImportantLogs(libraryLogs) : libraryLogs, files);

        settings.getAppLogPath(path);
        const std::set<std::string> appLogs = existingPathsStartingWith(path);
        addPlainFiles(forReport ? getMostImportantLogs(appLogs) : appLogs, files);

        settings.getBrowserLogPath(path);
        // Checked first because createTmpTruncatedLogFile asks for the file's size, which throws
        // for a missing file. Only a report gets the shortened copy; otherwise the real path is
        // listed.
        if (exists(path))
            files[forReport ? createTmpTruncatedLogFile(path) : path] = true;
        break;
    }
    }
}

// The size is tested after the path is added, so the first log is kept however large it is. With
// three logs of 600,000 bytes the total reaches 1,200,000 at the second, which is above the limit:
// two are kept and the third is left out.
std::set<std::string> AppFilePathsCollector::getMostImportantLogs(const std::set<std::string>& paths)
{
    std::set<std::string> kept;
    long long total = 0;
    for (const std::string& path : paths)
    {
        kept.insert(path);
        total += sizeOf(path);
        if (total > kImportantLogsLimit)
            break;
    }
    return kept;
}

std::string AppFilePathsCollector::createTmpTruncatedLogFile(const std::string& path)
{
    const long long size = static_cast<long long>(Poco::File(path).getSize());
    if (size <= kMaxReportLogSize)
        return path;

    // A folder of our own (mode 0700, a name no one can guess or take first) holds the copy, which is
    // created new, never through a link left in its place.
    std::string folderTemplate = Poco::Path::temp() + "bm-report-logs-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer ending in
    // a null byte.
    std::vector<char> folder(folderTemplate.begin(), folderTemplate.end());
    folder.push_back('\0');
    if (!::mkdtemp(folder.data()))
        throw Poco::CreateFileException(folderTemplate, std::strerror(errno));
    const std::string folderPath(folder.data());
    // Registered before the copy is created, so the folder is still removed at exit if a later
    // step throws.
    Poco::TemporaryFile::registerForDeletion(folderPath);

    const std::string copyPath = folderPath + "/" + Poco::Path(path).getFileName();
    const int fd = ::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Poco::CreateFileException(copyPath, std::strerror(errno));
    // Closes the descriptor on every way out, including the exceptions thrown below.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    std::ifstream log(path, std::ios::binary);
    if (!log)
        throw Poco::OpenFileException(path);
    // Start one byte early and drop everything up to the first line feed: a line that begins exactly
    // at the cut is kept whole, a line cut in two is dropped.
    log.seekg(size - kMaxReportLogSize - 1);
    // For a log of 3,000,000 bytes the read starts at 902,847, one byte before the last 2,097,152.
    // If that byte is a line feed, this getline drops only it.
    std::string line;
    std::getline(log, line);

    std::string chunk;
    while (std::getline(log, line))
    {
        chunk += line;
        chunk += '\n';
        // Text is written in pieces of about 64 KiB, which bounds memory use without a system call
        // per line. The remainder is written after the loop.
        if (chunk.size() >= 65536)
        {
            writeAll(fd, chunk, copyPath);
            chunk.clear();
        }
    }
    writeAll(fd, chunk, copyPath);
    return copyPath;
}

std::set<std::string> AppFilePathsCollector::existingPathsStartingWith(const std::string& pathPrefix)
{
    std::set<std::string> found;
    const size_t slash = pathPrefix.rfind('/');
    // The slash stays with the folder part: "/a/bm_app.log" splits into "/a/" and "bm_app.log".
    // Without a slash the current folder is searched and bare names are returned.
    const std::string folderPart = slash == std::string::npos ? std::string() : pathPrefix.substr(0, slash + 1);
    const std::string namePrefix = slash == std::string::npos ? pathPrefix : pathPrefix.substr(slash + 1);
    DIR* dir = ::opendir(folderPart.empty() ? "." : folderPart.c_str());
    // A folder that cannot be opened gives an empty set, the same as one without matches.
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        // A name shorter than the prefix does not match. readdir promises no order; the set sorts
        // the paths, and getMostImportantLogs relies on that.
        if (name == "." || name == ".." || name.compare(0, namePrefix.size(), namePrefix) != 0)
            continue;
        found.insert(folderPart + name);
    }
    ::closedir(dir);
    return found;
}

} // namespace bremmel
