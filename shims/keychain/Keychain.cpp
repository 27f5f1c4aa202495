#include "shims/keychain/Keychain.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keychain_shim
{
namespace
{

std::mutex folderMutex;
std::string configuredFolder;

std::string defaultFolder()
{
    const char* env = std::getenv("BREMMEL_KEYCHAIN_DIR");
    if (env && *env)
        return env;
    std::string home;
    const char* h = std::getenv("HOME");
    if (h && *h)
        home = h;
    else if (const passwd* pw = getpwuid(getuid()))
        home = pw->pw_dir ? pw->pw_dir : "";
    if (home.empty())
        home = "/tmp";
    return home + "/.config/bremmel/keychain";
}

// Item names become file names: hex of service, '-', hex of account, so no name can leave the folder.
std::string hex(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string itemPath(const std::string& folder, const std::string& service, const std::string& account)
{
    return folder + "/" + hex(service) + "-" + hex(account) + ".secret";
}

bool makeFolders(const std::string& folder)
{
    for (std::size_t pos = 1; pos <= folder.size(); ++pos)
    {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        const std::string part = folder.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

void setStoreFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(folderMutex);
    configuredFolder = folder;
}

std::string storeFolder()
{
    std::lock_guard<std::mutex> lock(folderMutex);
    return configuredFolder.empty() ? defaultFolder() : configuredFolder;
}

bool findGenericPassword(const std::string& service, const std::string& account, std::string& secret)
{
    const std::string path = itemPath(storeFolder(), service, account);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    std::string bytes;
    char buffer[512];
    bool ok = true;
    for (;;)
    {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (!ok)
        return false;
    secret.swap(bytes);
    return true;
}

bool addGenericPassword(const std::string& service, const std::string& account, const std::string& secret)
{
    const std::string folder = storeFolder();
    if (!makeFolders(folder))
        return false;
    const std::string path = itemPath(folder, service, account);

    // Written under a private temporary name, then linked into place: a reader never sees half a
    // secret, and of two processes adding at once exactly one wins.
    std::string tmp = path + ".XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, secret) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = link(tmp.c_str(), path.c_str()) == 0;
    unlink(tmp.c_str());
    return ok;
}

} // namespace keychain_shim
