#pragma once

#include <string>

namespace bremmel
{
namespace url_convert
{

// File URL to local path; throws Poco::SyntaxException when the text is no URI.
void FileUrl_ToPath(const std::string& url, std::string& path);
// Local path to file URL.
void FilePath_ToUrl(const std::string& path, std::string& url);

} // namespace url_convert
} // namespace bremmel
