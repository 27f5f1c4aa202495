#pragma once

#include <string>

namespace bm_transfers
{
namespace os_safe_filenames
{

// Blanks out (" ") every character a file name may not hold on this platform.
void replaceUnsafeChars(std::string& name);
void replaceUnsafeChars(std::wstring& name);

// Makes a path from the service safe to place below a download folder: the result is relative,
// holds no ".", ".." or empty component (they are dropped, a leading "/" with them), and each
// remaining component is cleaned as by replaceUnsafeChars. Nothing usable leaves it empty.
void replaceUnsafeCharsInPath(std::string& path);
void replaceUnsafeCharsInPath(std::wstring& path);

// Whether path names an entry strictly below folder once symbolic links are followed: of both, the
// part that exists is resolved on disk (a link inside the folder that points out of it makes the
// answer false, and so does a dangling link), the rest is taken as written. A folder that does not
// exist holds nothing. Callers that join a name to a folder check the result with this before they
// create or write the file.
bool isPathInsideFolder(const std::string& folder, const std::string& path);

} // namespace os_safe_filenames
} // namespace bm_transfers
