/*
 * Loads and saves one JSON file with POSIX calls. Reading opens the file, checks its size, gathers
 * the bytes and parses them; a failure ends in false, which leaves the caller to its defaults.
 * Saving writes, syncs and closes a temporary file and only then renames it, so the real file is
 * touched last. FdCloser closes the descriptor on every way out of both.
 */
#include "bm-mac/Bremmel-CEF/App/SettingsFile.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/Bridge/json_helper.h"

#include <json/json.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

namespace bremmel
{

namespace
{

// Closes a descriptor when the scope ends.
class FdCloser
{
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Two copies would close the same descriptor twice.
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

    // Closes now and answers whether the close succeeded (a write may only fail there).
    bool close()
    {
        const int fd = m_fd;
        // Given up before the close, so the destructor cannot close the number again after the
        // system has reused it.
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Loops because write may take only part of the text: if 4 of 10 bytes go out, the next call
// starts at offset 4. A signal before any byte was written just repeats the call.
bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

SettingsFile::SettingsFile(const std::string& path) : m_path(path) {}

bool SettingsFile::readSettings(Json::Value& out) const
{
    try
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        // A missing file, as on a first start, ends here without a log line.
        if (fd < 0)
            return false;
        FdCloser closer(fd);
        struct stat info
        {
        };
        // Asks about the open descriptor and not the path, so the size belongs to the very file
        // being read.
        if (::fstat(fd, &info) != 0)
            return false;
        if (info.st_size > kMaxFileSize)
        {
            BM_APP_LOG_WARNING("Settings file is larger than " << kMaxFileSize << " bytes; using the defaults");
            return false;
        }
        // Read one byte past the limit, so that a file that grew after fstat is refused too.
        std::string text;
        std::vector<char> buffer(65536);
        for (;;)
        {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0)
            {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (got == 0)
                break;
            text.append(buffer.data(), static_cast<size_t>(got));
            if (static_cast<long long>(text.size()) > kMaxFileSize)
                return false;
        }
        if (!json_helper::string_to_json(text, out))
        {
            BM_APP_LOG_WARNING("Settings file is not JSON; using the defaults");
            return false;
        }
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void SettingsFile::writeSettings(const Json::Value& value) const
{
    const std::string text = Json::StyledWriter().write(value);

    // The temporary file lies in the same folder, so that the rename stays on one file system.
    std::vector<char> tmpPath(m_path.begin(), m_path.end());
    const char suffix[] = ".XXXXXX";
    // sizeof counts the terminating zero, which mkostemp needs; it overwrites the six X characters
    // with a unique name.
    tmpPath.insert(tmpPath.end(), suffix, suffix + sizeof(suffix));
    const int fd = ::mkostemp(tmpPath.data(), O_CLOEXEC);
    if (fd < 0)
    {
        BM_APP_LOG_WARNING("Failed to save the settings file: " << std::strerror(errno));
        return;
    }
    FdCloser closer(fd);
    // Synced before the rename, so that the new name cannot reach the disk ahead of its contents.
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    // The order matters: the close always runs, and the rename only when write, sync and close
    // have all succeeded.
    if (!closer.close() || !written || ::rename(tmpPath.data(), m_path.c_str()) != 0)
    {
        // Saved first, because unlink may overwrite errno.
        const int error = errno;
        ::unlink(tmpPath.data());
        BM_APP_LOG_WARNING("Failed to save the settings file: " << std::strerror(error));
    }
}

} // namespace bremmel
