#pragma once

#include <string>
#include <vector>

namespace macos_shim
{

// The system's open panel, the user's choice of files or folders. A test scripts what the user
// does with the next panels (choose these paths, cancel, or fail); a panel with nothing scripted
// is cancelled, and says so in the shim log. Every run is recorded with the panel's settings.
class OpenPanel
{
public:
    static constexpr long kModalResponseCancel = 0;
    static constexpr long kModalResponseOK = 1;

    // A panel's settings when it ran.
    struct Settings
    {
        bool allowsMultipleSelection = false;
        bool canChooseFiles = true;
        bool canChooseDirectories = false;
        bool canCreateDirectories = false;
        std::string title;
        // Empty: the system's choice.
        std::string directoryUrl;
    };

    OpenPanel() = default;

    void setAllowsMultipleSelection(bool allow);
    void setCanChooseFiles(bool allow);
    void setCanChooseDirectories(bool allow);
    void setCanCreateDirectories(bool allow);
    void setTitle(const std::string& title);
    void setDirectoryUrl(const std::string& url);
    const Settings& settings() const;

    // Runs the panel modally and answers how it ended. Throws std::runtime_error when a failure
    // was scripted.
    long runModal();
    // The chosen items as absolute file URLs, percent-encoded, folders ending in "/"; in the order
    // they were chosen.
    const std::vector<std::string>& urls() const;

    // The test side. The next panel that runs ends with `response` and, on OK, the given paths.
    static void scriptAnswer(long response, const std::vector<std::string>& paths = {});
    // The next panel that runs throws.
    static void scriptFailure();
    // The settings of every panel run since clearScript, in order.
    static std::vector<Settings> runs();
    // Drops what was scripted and the record of runs.
    static void clearScript();

    // The file URL of an absolute path, as the system writes it: characters outside a URL path
    // percent-encoded (UTF-8 bytes one by one), and a trailing "/" for an existing folder.
    static std::string fileUrlForPath(const std::string& path);

private:
    Settings m_settings;
    std::vector<std::string> m_urls;
};

} // namespace macos_shim
