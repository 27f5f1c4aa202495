/*
 * Keeps secrets as one file per service and account in a private folder of the current user. Both
 * calls take the folder from storeFolder and pass it to openFolder, which checks owner and mode
 * before an item is touched. findGenericPassword then opens the item relative to that folder's
 * descriptor, checks it with itemIsPrivate and reads it whole. addGenericPassword creates the
 * folder first, then writes a temporary file and links it to its final name. The configured folder
 * is the one piece of shared state, guarded by folderMutex.
 */
#include "shims/keychain/Keychain.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // A variable that is set but empty counts as unset, here and for HOME below.
    if (env && *env)
        return env;
    std::string home;
    const char* h = std::getenv("HOME");
    if (h && *h)
        home = h;
    else if (const passwd* pw = getpwuid(geteuid()))
        home = pw->pw_dir ? pw->pw_dir : "";
    // Never a shared folder in place of a home: without one, there is nowhere private to keep secrets.
    if (home.empty() || home[0] != '/')
        return std::string();
    return home + "/.config/bremmel/keychain";
}

// Item names become file names: hex of service, '-', hex of account, so no name can leave the folder.
std::string hex(const std::string& text)
{
    // The loop reads unsigned chars, since a negative char would index before the table. "Az" is
    // 0x41 0x7a and becomes "417a".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string itemName(const std::string& service, const std::string& account)
{
    // The dash is no hex digit, so different pairs cannot share a name: ("ab", "c") gives
    // "6162-63.secret" and ("a", "bc") gives "61-6263.secret".
    return hex(service) + "-" + hex(account) + ".secret";
}

void setNote(std::string* note, const std::string& text)
{
    if (note)
        *note = text;
}

std::string errnoText(const std::string& what, const std::string& path, int error)
{
    return what + " " + path + ": " + std::strerror(error);
}

bool makeFolders(const std::string& folder)
{
    // Creates each prefix that ends before a slash, then the full path: "/a/b" makes "/a" at pos 2
    // and "/a/b" at pos 4. Starting at 1 skips the root slash.
    for (std::size_t pos = 1; pos <= folder.size(); ++pos)
    {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        const std::string part = folder.substr(0, pos);
        // EEXIST is accepted for a plain file too; openFolder's O_DIRECTORY then rejects it.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// Opens the store folder and makes sure it is the user's own and closed to everybody else; a folder
// of the user's own with a looser mode is closed to 0700 (and the note says so). Answers the folder's
// descriptor, or -1 with the status and note set.
int openFolder(const std::string& folder, Status& status, std::string* note)
{
    if (folder.empty())
    {
        status = Status::Failed;
        setNote(note, "no home folder is known for the current user, so the secret store has no place");
        return -1;
    }
    // The owner and mode checks below work on this descriptor, not on the path, so they concern
    // the very folder that was opened even if the path is renamed meanwhile.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        // A missing folder means that nothing was stored yet, so a lookup reports ItemNotFound
        // with an empty note. addGenericPassword turns the same status into Failed.
        const int error = errno;
        status = error == ENOENT ? Status::ItemNotFound : Status::Failed;
        setNote(note,
                error == ENOENT ? std::string() : errnoText("cannot open the secret store folder", folder, error));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
    {
        status = Status::Failed;
        setNote(note, errnoText("cannot inspect the secret store folder", folder, errno));
        close(fd);
        return -1;
    }
    if (st.st_uid != geteuid())
    {
        status = Status::Refused;
        setNote(note, "the secret store folder " + folder + " belongs to another user; it is not used");
        close(fd);
        return -1;
    }
    // 077 covers the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0 and
    // passes. The owner was checked first, so another user's folder never gets its mode changed.
    if ((st.st_mode & 077) != 0)
    {
        if (fchmod(fd, 0700) != 0)
        {
            status = Status::Refused;
            setNote(note,
                    errnoText("the secret store folder is open to other users and cannot be closed", folder, errno));
            close(fd);
            return -1;
        }
        setNote(note, "the secret store folder " + folder + " was open to other users; its mode is now 0700");
    }
    status = Status::Success;
    return fd;
}

// Checks an opened item: a regular file of the user's own that nobody else may open.
bool itemIsPrivate(int fd, const std::string& path, std::string* note)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
    {
        setNote(note, errnoText("cannot inspect the secret", path, errno));
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        setNote(note, "the secret " + path + " is no regular file; it is not used");
        return false;
    }
    if (st.st_uid != geteuid())
    {
        setNote(note, "the secret " + path + " belongs to another user; it is not used");
        return false;
    }
    // Unlike the folder, an item with a loose mode is not mended but refused, because others may
    // already have read or changed it.
    if ((st.st_mode & 077) != 0)
    {
        setNote(note, "the secret " + path + " is open to other users; it is not used");
        return false;
    }
    return true;
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        // write may take fewer bytes than offered, so each round continues at done. An interrupted
        // call is repeated, and a result of 0 counts as failure, which keeps the loop from
        // spinning.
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
    // The default is worked out on each call and not cached, so a later change of the environment
    // variables takes effect while no folder is configured.
    return configuredFolder.empty() ? defaultFolder() : configuredFolder;
}

Status findGenericPassword(const std::string& service, const std::string& account, std::string& secret,
                           std::string* note)
{
    // Clears what an earlier call may have left in the caller's string.
    setNote(note, std::string());
    const std::string folder = storeFolder();
    Status status = Status::Failed;
    std::string folderNote;
    const int dirFd = openFolder(folder, status, &folderNote);
    setNote(note, folderNote);
    if (dirFd < 0)
        return status;
    const std::string name = itemName(service, account);
    const std::string path = folder + "/" + name;
    // Opening relative to dirFd ties the item to the folder just checked. O_NOFOLLOW makes a link
    // fail with ELOOP, and O_NONBLOCK keeps a FIFO of that name from blocking the open before
    // itemIsPrivate can reject it.
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // Saved at once, because close may change errno.
    const int openError = errno;
    close(dirFd);
    if (fd < 0)
    {
        if (openError == ENOENT)
            return Status::ItemNotFound;
        setNote(note, openError == ELOOP ? "the secret " + path + " is a link; it is not used"
                                         : errnoText("cannot open the secret", path, openError));
        return openError == ELOOP ? Status::Refused : Status::Failed;
    }
    // itemIsPrivate writes the note only when it fails, so on success a remark about the folder's
    // mended mode survives.
    if (!itemIsPrivate(fd, path, note))
    {
        close(fd);
        return Status::Refused;
    }
    std::string bytes;
    char buffer[512];
    bool ok = true;
    int readError = 0;
    for (;;)
    {
        // Collects the file in chunks of up to 512 bytes until read answers 0 at its end. An error
        // also leaves the loop, with errno kept for the note because close follows.
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            ok = false;
            readError = errno;
        }
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (!ok)
    {
        setNote(note, errnoText("cannot read the secret", path, readError));
        return Status::Failed;
    }
    // The caller's string is replaced only after the whole file was read, so no failure leaves it
    // half filled.
    secret.swap(bytes);
    return Status::Success;
}

Status addGenericPassword(const std::string& service, const std::string& account, const std::string& secret,
                          std::string* note)
{
    setNote(note, std::string());
    const std::string folder = storeFolder();
    // An empty folder skips creation and goes on to openFolder, which sets the note that explains
    // it.
    if (!folder.empty() && !makeFolders(folder))
    {
        setNote(note, errnoText("cannot create the secret store folder", folder, errno));
        return Status::Failed;
    }
    Status status = Status::Failed;
    std::string folderNote;
    const int dirFd = openFolder(folder, status, &folderNote);
    setNote(note, folderNote);
    // ItemNotFound makes no sense as the answer to an add, so a folder that vanished after
    // makeFolders is reported as Failed.
    if (dirFd < 0)
        return status == Status::ItemNotFound ? Status::Failed : status;
    close(dirFd);
    const std::string path = folder + "/" + itemName(service, account);

    // Written under a private temporary name, then linked into place: a reader never sees half a
    // secret, and of two processes adding at once exactly one wins.
    std::string tmp = path + ".XXXXXX";
    // mkostemp replaces the six X in place, so tmp holds the real name afterwards. The file lies
    // in the store folder because link cannot cross file systems.
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
    {
        setNote(note, errnoText("cannot write into the secret store folder", folder, errno));
        return Status::Failed;
    }
    // fsync comes before the link, so the final name is not given to a file whose content has yet
    // to reach the disk.
    bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, secret) && fsync(fd) == 0;
    // close stands on the left of && so that it runs even after a failed write; its own failure
    // counts too.
    ok = close(fd) == 0 && ok;
    if (!ok)
    {
        setNote(note, errnoText("cannot write the secret", tmp, errno));
        unlink(tmp.c_str());
        return Status::Failed;
    }
    // link fails with EEXIST when the name is taken, whereas rename would silently replace the
    // stored secret.
    const int linked = link(tmp.c_str(), path.c_str());
    const int linkError = errno;
    // Removes just the temporary name; after a successful link the content lives on under path.
    // linkError was saved first because unlink may change errno.
    unlink(tmp.c_str());
    if (linked == 0)
        return Status::Success;
    if (linkError == EEXIST)
        return Status::DuplicateItem;
    setNote(note, errnoText("cannot store the secret", path, linkError));
    return Status::Failed;
}

} // namespace keychain_shim
