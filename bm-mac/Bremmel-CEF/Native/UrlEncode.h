#pragma once

#include <string>

namespace bremmel
{
namespace url_encode
{

// The file URL of a local path (UTF-8), as the system writes it: absolute (a relative path is taken
// from the current folder), every byte outside a URL path's allowed characters percent-encoded, and a
// trailing "/" when the path names an existing folder. `url` is overwritten; an empty path gives an
// empty URL.
void filePathToUrl(const std::string& path, std::string& url);

// The local path of a file URL: the URL's path with any query and fragment, percent-decoded (plus
// signs stay). `path` is overwritten. Throws Poco::SyntaxException when the text is no URI.
void fileUrlToPath(const std::string& url, std::string& path);

} // namespace url_encode
} // namespace bremmel
