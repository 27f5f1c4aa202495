// Safe names and path containment, checked against the file system itself. A download folder holds
// links that lead out of it, into it, to its parent, in a loop and nowhere. For any input:
//  - a name made safe holds no forbidden or control byte, and a path made safe is relative and cannot
//    climb; the wide forms agree with the narrow ones;
//  - a path judged inside the folder (the safe form joined under it, or the raw input) really is: its
//    folders and file are created the way the kernel walks the path, and the file that results lies
//    below the folder.

#include "bm-transfers/Files/OsSafeFilenames.h"
#include "shims/bmt-core/StringConvert.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace safe = bm_transfers::os_safe_filenames;

namespace
{

struct Layout
{
    std::string folder;     // the download folder
    std::string realFolder; // as the kernel names it
};

const Layout& layout()
{
    static const Layout made = [] {
        Layout l;
        const std::string root = bremmel_fuzz::scratchFolder();
        l.folder = root + "/downloads";
        const std::string elsewhere = root + "/elsewhere";
        bool ok = ::mkdir(l.folder.c_str(), 0700) == 0 && ::mkdir(elsewhere.c_str(), 0700) == 0 &&
                  ::mkdir((l.folder + "/sub").c_str(), 0700) == 0 &&
                  ::symlink("../elsewhere", (l.folder + "/out").c_str()) == 0 &&
                  ::symlink(elsewhere.c_str(), (l.folder + "/abs").c_str()) == 0 &&
                  ::symlink("sub", (l.folder + "/in").c_str()) == 0 &&
                  ::symlink("..", (l.folder + "/up").c_str()) == 0 &&
                  ::symlink("loop", (l.folder + "/loop").c_str()) == 0 &&
                  ::symlink("../missing", (l.folder + "/dangling").c_str()) == 0 &&
                  ::symlink(".", (l.folder + "/self").c_str()) == 0;
        const int fd = ::open((l.folder + "/file").c_str(), O_WRONLY | O_CREAT, 0600);
        ok = ok && fd >= 0 && ::close(fd) == 0;
        char real[PATH_MAX];
        ok = ok && ::realpath(l.folder.c_str(), real);
        bremmel_fuzz::require(ok, "the download folder is laid out");
        l.realFolder = real;
        return l;
    }();
    return made;
}

bool hasUnsafeByte(const std::string& name)
{
    for (char ch : name)
    {
        const unsigned char byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7f || ch == ':')
            return true;
    }
    return false;
}

// Creates path's folders and file as a caller would, prefix by prefix as written, so that the kernel
// resolves every step; checks that the file lies below the download folder; removes what it created.
void createAndCheck(const std::string& path)
{
    std::vector<std::string> created;
    for (std::size_t pos = path.find('/', layout().folder.size() + 1); pos != std::string::npos;
         pos = path.find('/', pos + 1))
    {
        const std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) == 0)
            created.push_back(prefix);
    }
    struct stat before;
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
    {
        ::close(fd);
        char real[PATH_MAX];
        bremmel_fuzz::require(::realpath(path.c_str(), real) != nullptr, "a created file resolves");
        const std::string where = real;
        const std::string prefix = layout().realFolder + "/";
        bremmel_fuzz::require(where.compare(0, prefix.size(), prefix) == 0 && where.size() > prefix.size(),
                              "a path judged inside the folder creates its file inside it");
        if (!existed)
            ::unlink(path.c_str());
    }
    for (auto it = created.rbegin(); it != created.rend(); ++it)
    {
        char real[PATH_MAX];
        if (::realpath(it->c_str(), real))
        {
            const std::string where = real;
            bremmel_fuzz::require(where.compare(0, layout().realFolder.size() + 1, layout().realFolder + "/") == 0,
                                  "a folder made for a path judged inside lies inside");
        }
        ::rmdir(it->c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bremmel_fuzz::setUpLibrary();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Layout& l = layout();

    std::string name = input;
    safe::replaceUnsafeChars(name);
    bremmel_fuzz::require(name.size() == input.size() && !hasUnsafeByte(name), "a safe name has no unsafe byte");

    std::string path = input;
    safe::replaceUnsafeCharsInPath(path);
    bremmel_fuzz::require(!hasUnsafeByte(path), "a safe path has no unsafe byte");
    bremmel_fuzz::require(path.empty() || (path.front() != '/' && path.back() != '/'), "a safe path is relative");
    for (std::size_t start = 0; start <= path.size() && !path.empty();)
    {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        bremmel_fuzz::require(!part.empty() && part != "." && part != "..", "a safe path cannot climb");
        start = end + 1;
    }

    // The wide forms agree with the narrow ones on the same text.
    std::wstring wide;
    bm_transfers::string_convert::StringToWstring(input, wide);
    std::string utf8;
    bm_transfers::string_convert::WStringToString(wide, utf8);
    std::string narrow = utf8;
    safe::replaceUnsafeCharsInPath(narrow);
    safe::replaceUnsafeCharsInPath(wide);
    std::string wideBack;
    bm_transfers::string_convert::WStringToString(wide, wideBack);
    bremmel_fuzz::require(wideBack == narrow, "the wide path form agrees with the narrow one");

    // Containment, against where the kernel really puts the file. Every component must fit a name,
    // or there is nothing to create.
    if (!path.empty() && path.size() < 1024)
    {
        const std::string joined = l.folder + "/" + path;
        if (safe::isPathInsideFolder(l.folder, joined))
            createAndCheck(joined);
    }
    if (input.find('\0') == std::string::npos && input.size() < 1024)
    {
        const std::string raw = l.folder + "/" + input;
        if (safe::isPathInsideFolder(l.folder, raw))
            createAndCheck(raw);
    }
    return 0;
}
