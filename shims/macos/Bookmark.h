#pragma once

#include <string>

namespace macos_shim
{

// Resolves bookmark data into a security-scoped file URL. A bookmark's data here is the file URL
// text itself: data that begins with "file:" (any case) and holds no control character resolves to
// that URL, with blanks and bytes beyond ASCII percent-encoded as a URL's absolute text shows them.
// Anything else fails to resolve and leaves `url` untouched.
bool resolveBookmarkData(const std::string& data, std::string& url);

// Security scopes do not exist here: starting and stopping access always succeed and change nothing.
bool startAccessingSecurityScopedResource(const std::string& url);
void stopAccessingSecurityScopedResource(const std::string& url);

} // namespace macos_shim
