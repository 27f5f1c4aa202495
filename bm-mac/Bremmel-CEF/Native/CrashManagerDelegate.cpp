/*
 * Gathers the ends of four log files into one text attachment for a crash report. For each log,
 * attachmentsWithCrashes builds a heading from the file name, readTail fetches a bounded number of
 * bytes, and logDataToString turns them into valid UTF-8 with the help of sequenceLength. Files
 * that cannot be read contribute no text, so a missing log does not stop the others.
 */
#include "bm-mac/Bremmel-CEF/Native/CrashManagerDelegate.h"

#include "bm-mac/Bremmel-CEF/App/Paths.h"

#include <fstream>
#include <utility>

namespace bremmel
{

namespace
{

const char* const kAppFolder = "/Library/Application Support/Bremmel CEF/";

std::string inAppFolder(const char* name)
{
    // The parts are joined as they are: kAppFolder brings the slash on both sides.
    return paths::getHomeDirectoryPath() + kAppFolder + name;
}

std::string lastComponent(const std::string& path)
{
    // "/a/bm_app.log" gives "bm_app.log"; a path without a slash comes back whole.
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last `limit` bytes of the file (all of it when shorter); empty when it cannot be read. Only
// the tail is read: the logs may be large.
std::string readTail(const std::string& path, int limit)
{
    std::ifstream file(path, std::ios::binary);
    if (!file || limit <= 0)
        return std::string();
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // tellg answers -1 on failure, so this test covers both a failed seek and an empty file.
    if (size <= 0)
        return std::string();
    // A file of 100000 bytes with a limit of 30720 is read from offset 69280; one of 500 bytes is
    // read from 0.
    const std::streamoff length = size < limit ? size : static_cast<std::streamoff>(limit);
    file.seekg(size - length, std::ios::beg);
    std::string data(static_cast<std::string::size_type>(length), '\0');
    file.read(&data[0], length);
    // The file can shrink between measuring and reading; cutting to gcount drops the zero bytes
    // that were never filled.
    data.resize(static_cast<std::string::size_type>(file.gcount()));
    return data;
}

// The length of the valid UTF-8 sequence at `i`, or 0 when none starts there.
std::size_t sequenceLength(const std::string& text, std::size_t i)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned long min = 0;
    unsigned long value = 0;
    if ((lead & 0xE0) == 0xC0)
    {
        length = 2;
        min = 0x80;
        value = lead & 0x1F;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        length = 3;
        min = 0x800;
        value = lead & 0x0F;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        length = 4;
        min = 0x10000;
        value = lead & 0x07;
    }
    else
    {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid; without this test the loop
    // would read past the end.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
    {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects values written with more bytes than they need (C0 80 gives 0, below the minimum
    // 0x80), surrogates, and values beyond the Unicode range.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string CrashManagerDelegate::getAppLogPath()
{
    return inAppFolder("bm_app.log");
}

std::string CrashManagerDelegate::getBmTransfersLogPath()
{
    return inAppFolder("bm_transfers.log");
}

std::string CrashManagerDelegate::getBmTransfersSecondaryLogPath()
{
    return inAppFolder("bm_transfers.log.0");
}

std::string CrashManagerDelegate::getBrowserLogPath()
{
    return inAppFolder("cef_browser.log");
}

std::string CrashManagerDelegate::logDataToString(const std::string& data, int dataLengthMax)
{
    if (data.empty() || dataLengthMax <= 0)
        return std::string();
    const std::size_t limit = static_cast<std::size_t>(dataLengthMax);
    const std::string tail = data.size() > limit ? data.substr(data.size() - limit) : data;
    std::size_t i = 0;
    // A cut through a character leaves up to three continuation bytes in front: they are dropped.
    if (tail.size() < data.size())
    {
        // No valid character has more than three continuation bytes, so further ones are left for
        // the loop below to replace.
        while (i < tail.size() && i < 3 && (static_cast<unsigned char>(tail[i]) & 0xC0) == 0x80)
            ++i;
    }
    std::string text;
    text.reserve(tail.size() - i);
    while (i < tail.size())
    {
        const std::size_t length = sequenceLength(tail, i);
        if (length == 0)
        {
            // The replacement takes three bytes for one bad byte, so the text can grow longer than
            // the limit.
            text += "\xEF\xBF\xBD";
            // Advancing by a single byte lets a valid character right after the bad byte still be
            // found.
            ++i;
            continue;
        }
        text.append(tail, i, length);
        i += length;
    }
    return text;
}

std::vector<macos_shim::crash_reporting::ErrorAttachment>
CrashManagerDelegate::attachmentsWithCrashes(const macos_shim::crash_reporting::ErrorReport&)
{
    // The limits add up to at most 138240 bytes read for one report.
    const std::pair<std::string, int> logs[] = {
        {getAppLogPath(), 30720},
        {getBmTransfersLogPath(), 46080},
        {getBmTransfersSecondaryLogPath(), 30720},
        {getBrowserLogPath(), 30720},
    };
    std::string text;
    for (const auto& log : logs)
    {
        // The heading is written before the log is read, so an absent or empty log shows up as an
        // empty section.
        text += "\n---------------------- " + lastComponent(log.first) + "---------------------------\n\n";
        text += logDataToString(readTail(log.first, log.second), log.second);
    }
    return {macos_shim::crash_reporting::ErrorAttachment{"log", text}};
}

} // namespace bremmel
