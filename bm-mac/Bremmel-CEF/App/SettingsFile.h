#pragma once

#include <string>

namespace Json
{
class Value;
}

namespace bremmel
{

// The per-user settings file "bm_settings.json", read and written as a whole. A save goes to a
// temporary file beside it that is then renamed over it, so the file on disk is always either the
// old settings or the new ones, never empty or half written.
class SettingsFile
{
public:
    // Files above this size are not read.
    static constexpr long long kMaxFileSize = 10485760;

    explicit SettingsFile(const std::string& path);

    // Fills `out` from the file; answers true when it existed, was no larger than kMaxFileSize and
    // held JSON. A file that cannot be read is left as it is.
    bool readSettings(Json::Value& out) const;
    // Replaces the file with `value` in the styled form. A failure leaves the old file and is logged.
    void writeSettings(const Json::Value& value) const;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace bremmel
