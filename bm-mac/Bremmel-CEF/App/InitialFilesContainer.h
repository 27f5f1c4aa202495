#pragma once

#include <list>
#include <string>

namespace bremmel
{

// Files handed to the application (opened with it, dropped on its dock icon, sent through the
// Services menu) before the web application is ready; the browser client replays them once it is.
// Main thread only, so it has no lock.
class InitialFilesContainer
{
public:
    static InitialFilesContainer& getInstance();

    void appendFilePath(const std::string& path);
    // The waiting paths in arrival order.
    std::list<std::string>& getFilePaths();
    void setComplete(bool complete);
    bool getComplete() const;
    void setDefer(bool defer);
    bool getDefer() const;

private:
    InitialFilesContainer() = default;

    std::list<std::string> m_filePaths;
    bool m_complete = false;
    bool m_defer = false;
};

} // namespace bremmel
