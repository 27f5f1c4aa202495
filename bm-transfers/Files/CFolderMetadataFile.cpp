/*
 * Moves a folder's metadata between disk and a content object, which does the JSON work itself.
 * Reading reports failure as null, writing reports it by exception. Both use the path fixed at
 * construction: folder "/d" gives "/d/.bremmel".
 */
#include "bm-transfers/Files/CFolderMetadataFile.h"

#include "Porting/IFileAttributesModifier.h"
#include "bm-transfers/Files/CFolderMetadataFileContent.h"
#include "bm-transfers/Foundation/BmLog.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bm_transfers
{

bool CFolderMetadataFile::hasFolderMetadataFile(const std::string& folder)
{
    try
    {
        Poco::File file(folder + "/" + g_metadataFileName);
        return file.exists() && file.isFile();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

CFolderMetadataFile::CFolderMetadataFile(const std::string& folder) : m_path(folder + "/" + g_metadataFileName) {}

std::unique_ptr<CFolderMetadataFileContent> CFolderMetadataFile::parse()
{
    // Stays empty when the file is missing or reading fails; fromString refuses empty text, so
    // both cases end in null.
    std::string text;
    {
        std::ifstream in(m_path, std::ios::binary);
        if (in)
        {
            std::ostringstream buffer;
            buffer << in.rdbuf();
            if (!in.bad())
                text = buffer.str();
        }
    }
    std::unique_ptr<CFolderMetadataFileContent> content(new CFolderMetadataFileContent());
    if (!content->fromString(text))
        return nullptr;
    return content;
}

void CFolderMetadataFile::dump(std::unique_ptr<CFolderMetadataFileContent> content)
{
    if (!content)
        return;
    // Built before the file is touched, so an exception or an empty text here leaves the old
    // content intact.
    const std::string text = content->toString();
    if (text.empty())
        return;

    Poco::File file(m_path);
    if (!file.exists())
    {
        // Throws when the folder is missing; that reaches the caller.
        file.createFile();
        // A file that cannot be hidden is still written.
        if (!IFileAttributesModifier::SetHidden(m_path, true))
            BM_LOG_WARNING("["
                           << "FolderMetadataFile"
                           << "] "
                           << "Could not hide " << m_path);
    }

    FILE* out = std::fopen(m_path.c_str(), "wb");
    if (!out)
        throw Poco::OpenFileException(m_path, std::strerror(errno));
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // Saved at once because fclose may overwrite errno; the exception uses it when fwrite failed,
    // and the errno of fclose when only the close did.
    const int writeErrno = errno;
    // Buffered bytes reach the disk only at close: a failed close is a failed write.
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed)
        throw Poco::WriteFileException(m_path, std::strerror(written ? errno : writeErrno));
}

} // namespace bm_transfers
