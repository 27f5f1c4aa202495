#pragma once

#include <string>

namespace bm_transfers
{
namespace os_safe_filenames
{

// Blanks out (" ") every character a file name may not hold on this platform, and every control
// byte (NUL to 0x1f, and 0x7f).
void replaceUnsafeChars(std::string& name);
void replaceUnsafeChars(std::wstring& name);

// Makes a path from the service safe to place below a download folder: the result is relative,
// holds no ".", ".." or empty component (they are dropped, a leading "/" with them), and each
// remaining component is cleaned as by replaceUnsafeChars. Nothing usable leaves it empty.
void replaceUnsafeCharsInPath(std::string& path);
void replaceUnsafeCharsInPath(std::wstring& path);

// Whether creating or opening path would reach an entry strictly below folder, judged the way the
// kernel walks the path: the part of both that exists is resolved on disk with its links (a link
// inside the folder that points out of it makes the answer false, and so does a dangling link), and a
// ".." there climbs from where the links led. The part that does not exist yet is taken as written
// and may hold no "..". Components are compared whole ("D-other" is not below "D"). A folder that
// does not exist holds nothing. Callers that join a name to a folder check the result with this
// before they create or write the file.
bool isPathInsideFolder(const std::string& folder, const std::string& path);

} // namespace os_safe_filenames
} // namespace bm_transfers
