#pragma once

#include <functional>
#include <string>
#include <vector>

namespace macos_shim
{

// Starts a program with an argument vector (argv[0] is the program, looked up on PATH) and no
// shell; answers whether it could be started. The program runs on its own: nothing waits for it.
using Launcher = std::function<bool(const std::vector<std::string>& argv)>;

// The launcher in use; tests put one that records instead of starting. Answers the one it replaces.
// An empty launcher puts the default (startDetached) back.
Launcher setLauncher(Launcher launcher);

// The default launcher: the program is started in a grandchild process whose parent ends at once, so
// no child is left to reap; the answer is false when the program is not found on PATH or cannot be
// started.
bool startDetached(const std::vector<std::string>& argv);

// Opens a URL with the desktop's default application (the file manager for a folder's file URL)
// through "xdg-open"; the URL goes in as one argument. Answers whether the opener could be started.
bool openWithDefaultApplication(const std::string& url);

// Launch Services item flags.
const unsigned kLSRequestAllFlags = 16;
const unsigned kLSItemInfoIsPlainFile = 0x1;
const unsigned kLSItemInfoIsContainer = 0x8;
const unsigned kLSItemInfoIsInvisible = 0x40;

// The flags of the item at a POSIX path, as Launch Services reports them for its file URL: an item
// whose name starts with "." is invisible. Answers 0, or -43 when the item does not exist.
int copyItemInfoForPath(const std::string& path, bool isDirectory, unsigned whichInfo, unsigned& flags);

} // namespace macos_shim
