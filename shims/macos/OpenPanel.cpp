/*
 * Plays back scripted answers instead of showing a panel. The setters fill the panel's own
 * settings; runModal() records a copy of them, takes the oldest answer from the queue, and either
 * throws or turns the chosen paths into file URLs. The queue and the record of runs are shared by
 * all panels under one mutex, so answers go to panels in the order they run, whichever panel that
 * is.
 */
#include "shims/macos/OpenPanel.h"

#include "shims/macos/ShimLog.h"

#include <sys/stat.h>

#include <deque>
#include <mutex>
#include <stdexcept>

namespace macos_shim
{

namespace
{

struct Answer
{
    bool fail;
    long response;
    std::vector<std::string> paths;
};

struct Script
{
    std::mutex mutex;
    std::deque<Answer> answers;
    std::vector<OpenPanel::Settings> runs;
};

Script& script()
{
    static Script* const instance = new Script;
    return *instance;
}

// Bytes that stay as they are in a file URL. The rest are escaped, including space, '%', '?', '#'
// and the bytes of non-ASCII UTF-8 characters.
bool isUrlPathCharacter(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c)
    {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
        return true;
    default:
        return false;
    }
}

} // namespace

void OpenPanel::setAllowsMultipleSelection(bool allow)
{
    m_settings.allowsMultipleSelection = allow;
}

void OpenPanel::setCanChooseFiles(bool allow)
{
    m_settings.canChooseFiles = allow;
}

void OpenPanel::setCanChooseDirectories(bool allow)
{
    m_settings.canChooseDirectories = allow;
}

void OpenPanel::setCanCreateDirectories(bool allow)
{
    m_settings.canCreateDirectories = allow;
}

void OpenPanel::setTitle(const std::string& title)
{
    m_settings.title = title;
}

void OpenPanel::setDirectoryUrl(const std::string& url)
{
    m_settings.directoryUrl = url;
}

const OpenPanel::Settings& OpenPanel::settings() const
{
    return m_settings;
}

long OpenPanel::runModal()
{
    // Stands when the queue is empty: the run counts as cancelled.
    Answer answer{false, kModalResponseCancel, {}};
    bool scripted = false;
    {
        Script& s = script();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Recorded before the answer is looked at, so a run that throws still appears in runs().
        s.runs.push_back(m_settings);
        if (!s.answers.empty())
        {
            answer = std::move(s.answers.front());
            s.answers.pop_front();
            scripted = true;
        }
    }
    if (!scripted)
        shimLog("NSOpenPanel runModal: no answer scripted, the panel is cancelled");
    // Thrown after the lock is released and before the URLs are cleared, so a failed run keeps
    // those of the run before.
    if (answer.fail)
        throw std::runtime_error("the open panel failed");
    // A cancelled run therefore leaves no URLs, even when its scripted answer carried paths.
    m_urls.clear();
    if (answer.response == kModalResponseOK)
    {
        for (const std::string& path : answer.paths)
            m_urls.push_back(fileUrlForPath(path));
    }
    return answer.response;
}

const std::vector<std::string>& OpenPanel::urls() const
{
    return m_urls;
}

void OpenPanel::scriptAnswer(long response, const std::vector<std::string>& paths)
{
    Script& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.answers.push_back(Answer{false, response, paths});
}

void OpenPanel::scriptFailure()
{
    Script& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.answers.push_back(Answer{true, kModalResponseCancel, {}});
}

std::vector<OpenPanel::Settings> OpenPanel::runs()
{
    Script& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.runs;
}

void OpenPanel::clearScript()
{
    Script& s = script();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.answers.clear();
    s.runs.clear();
}

std::string OpenPanel::fileUrlForPath(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char ch : path)
    {
        // Made unsigned so that bytes above 0x7F give table indexes from 0 to 15 below. The byte
        // 0xC3 becomes "%C3" and a space, 0x20, becomes "%20".
        const auto c = static_cast<unsigned char>(ch);
        if (isUrlPathCharacter(c))
            url += ch;
        else
        {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0x0F];
        }
    }
    struct stat info;
    if (!path.empty() && path.back() != '/' && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        url += '/';
    return url;
}

} // namespace macos_shim
