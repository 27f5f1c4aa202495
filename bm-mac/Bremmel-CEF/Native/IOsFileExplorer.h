#pragma once

#include <string>

namespace bremmel
{

// Hands folders and web addresses to the system's own applications.
class IOsFileExplorer
{
public:
    virtual ~IOsFileExplorer() = default;

    // Shows the folder in the system's file manager; false when it could not be handed over.
    virtual bool openFolder(const std::string& path) = 0;
    // Opens an http or https URL in the default browser. Any other text (another scheme, no host,
    // blanks or bytes beyond ASCII) is refused with false and nothing is started.
    virtual bool openURL(const std::string& url) = 0;

    // The caller owns the answer.
    static IOsFileExplorer* create();
};

} // namespace bremmel
