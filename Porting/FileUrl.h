#pragma once

#include <string>

namespace bm_transfers
{

// The local path of a file URL: its percent-decoded path ("file:///a%20b" gives "/a b"). A text
// the URI parser rejects throws Poco::SyntaxException.
void FileUrlToFilePath(const std::string& url, std::string& path);
// The same for wide text; any failure leaves `path` empty.
void FileUrlToFilePath(const std::wstring& url, std::wstring& path);

} // namespace bm_transfers
