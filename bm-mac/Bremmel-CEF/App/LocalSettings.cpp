/*
 * Holds the window record and the update switch in memory and mirrors them to a SettingsFile.
 * Construction sets the defaults and then lays the file's values over them, so a missing or
 * unreadable file still leaves a full set. Each setter changes its members and calls saveToFile,
 * which builds the whole JSON through toJson and replaces the file.
 */
#include "bm-mac/Bremmel-CEF/App/LocalSettings.h"

#include "bm-mac/Bremmel-CEF/App/SettingsFile.h"

#include <json/json.h>

#include <exception>

namespace bremmel
{

namespace
{

// Geometry below these is taken for a lost window and replaced by the default size.
constexpr int64_t kMinWidth = 200;
constexpr int64_t kMinHeight = 100;

} // namespace

LocalSettings::LocalSettings(SettingsFile& file) : m_settingsFile(&file)
{
    initDefaultSettings();
    Json::Value root;
    if (m_settingsFile->readSettings(root))
        parseSettings(root);
}

void LocalSettings::initDefaultSettings()
{
    m_windowSettings = WindowSettings();
    m_autoUpdatesEnabled = true;
}

void LocalSettings::parseSettings(const Json::Value& root)
{
    // Must come first: looking up a member by name in a JSON array or string throws.
    if (!root.isObject())
        return;

    const Json::Value& window = root["window"];
    if (window.isObject() && !window.empty())
    {
        // The five values are taken together or not at all: one that does not convert (text, an
        // array, an integer beyond 32 bits) leaves the whole record at its defaults.
        try
        {
            const WindowSettings defaults;
            // Filled apart from m_windowSettings, so that a conversion that throws halfway changes
            // nothing. A missing member reads as null, which converts to 0 or false. For example
            // top -20, left 50, no width and height 600 become 0, 50, 1400 and 600.
            WindowSettings read;
            read.top = window["top"].asInt();
            read.left = window["left"].asInt();
            read.width = window["width"].asInt();
            read.height = window["height"].asInt();
            read.maximized = window["maximized"].asBool();
            if (read.top < 0)
                read.top = 0;
            if (read.left < 0)
                read.left = 0;
            if (read.width < kMinWidth)
                read.width = defaults.width;
            if (read.height < kMinHeight)
                read.height = defaults.height;
            m_windowSettings = read;
        }
        catch (const std::exception&)
        {}
    }

    const Json::Value& autoUpdates = root["autoUpdatesEnabled"];
    // Strictly a boolean: 1 or "true" leaves the current value.
    if (autoUpdates.isBool())
        m_autoUpdatesEnabled = autoUpdates.asBool();
}

void LocalSettings::toJson(Json::Value& out) const
{
    Json::Value window(Json::objectValue);
    // The file holds 32-bit integers: the low 32 bits of each member.
    window["top"] = static_cast<Json::Int>(static_cast<int32_t>(m_windowSettings.top));
    window["left"] = static_cast<Json::Int>(static_cast<int32_t>(m_windowSettings.left));
    window["width"] = static_cast<Json::Int>(static_cast<int32_t>(m_windowSettings.width));
    window["height"] = static_cast<Json::Int>(static_cast<int32_t>(m_windowSettings.height));
    window["maximized"] = m_windowSettings.maximized;
    out["window"] = window;
    out["autoUpdatesEnabled"] = m_autoUpdatesEnabled;
}

void LocalSettings::saveToFile()
{
    // Starts from an empty object, so members of the old file other than the two that toJson sets
    // are gone after a save.
    Json::Value root(Json::objectValue);
    toJson(root);
    m_settingsFile->writeSettings(root);
}

const LocalSettings::WindowSettings& LocalSettings::getWindowSettings() const
{
    return m_windowSettings;
}

bool LocalSettings::getAutoUpdatesEnabled() const
{
    return m_autoUpdatesEnabled;
}

// Leaves the maximised state alone. The minimum sizes are applied in parseSettings and not here: a
// width of 150 is stored and written, and gives way to 1400 at the next load.
void LocalSettings::setWindowDimensions(int64_t top, int64_t left, int64_t width, int64_t height)
{
    m_windowSettings.top = top;
    m_windowSettings.left = left;
    m_windowSettings.width = width;
    m_windowSettings.height = height;
    saveToFile();
}

// Keeps the stored origin.
void LocalSettings::setWindowSize(int64_t width, int64_t height, bool maximized)
{
    m_windowSettings.width = width;
    m_windowSettings.height = height;
    m_windowSettings.maximized = maximized;
    saveToFile();
}

void LocalSettings::setWindowCoordinates(int64_t top, int64_t left)
{
    m_windowSettings.top = top;
    m_windowSettings.left = left;
    saveToFile();
}

void LocalSettings::setMaximized(bool maximized)
{
    m_windowSettings.maximized = maximized;
    saveToFile();
}

void LocalSettings::setAutoUpdatesEnabled(bool enabled)
{
    m_autoUpdatesEnabled = enabled;
    saveToFile();
}

} // namespace bremmel
