#pragma once

#include <cstdint>

namespace Json
{
class Value;
}

namespace bremmel
{

class SettingsFile;

// The per-user settings that survive a restart: the main window's place, size and maximised state,
// and the automatic-updates switch. Filled from the settings file at construction (out-of-range
// geometry replaced, badly typed values ignored) and written back whole after every change.
// Used on the main thread only; it holds no lock.
class LocalSettings
{
public:
    struct WindowSettings
    {
        // The window origin's y and x in screen coordinates.
        int64_t top = 0;
        int64_t left = 0;
        int64_t width = 1400;
        int64_t height = 900;
        bool maximized = false;
    };

    // `file` is not owned and must outlive the settings.
    explicit LocalSettings(SettingsFile& file);

    void initDefaultSettings();
    // Takes what `root` holds over the current values; see the .cpp for which values count.
    void parseSettings(const Json::Value& root);
    // Sets "window" and "autoUpdatesEnabled" on `out`.
    void toJson(Json::Value& out) const;
    void saveToFile();

    const WindowSettings& getWindowSettings() const;
    bool getAutoUpdatesEnabled() const;

    // Each setter writes the file.
    void setWindowDimensions(int64_t top, int64_t left, int64_t width, int64_t height);
    void setWindowSize(int64_t width, int64_t height, bool maximized);
    void setWindowCoordinates(int64_t top, int64_t left);
    void setMaximized(bool maximized);
    void setAutoUpdatesEnabled(bool enabled);

private:
    SettingsFile* m_settingsFile;
    WindowSettings m_windowSettings;
    bool m_autoUpdatesEnabled = true;
};

} // namespace bremmel
