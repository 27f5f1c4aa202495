/*
 * Keeps one process-wide record, built on the first getInstance call, of waiting paths and two
 * flags that affect neither the list nor each other.
 */
#include "bm-mac/Bremmel-CEF/App/InitialFilesContainer.h"

namespace bremmel
{

InitialFilesContainer& InitialFilesContainer::getInstance()
{
    static InitialFilesContainer instance;
    return instance;
}

void InitialFilesContainer::appendFilePath(const std::string& path)
{
    m_filePaths.push_back(path);
}

// Hands out the list itself, so a caller that empties it empties the container.
std::list<std::string>& InitialFilesContainer::getFilePaths()
{
    return m_filePaths;
}

void InitialFilesContainer::setComplete(bool complete)
{
    m_complete = complete;
}

bool InitialFilesContainer::getComplete() const
{
    return m_complete;
}

void InitialFilesContainer::setDefer(bool defer)
{
    m_defer = defer;
}

bool InitialFilesContainer::getDefer() const
{
    return m_defer;
}

} // namespace bremmel
