/*
 * Writes a list of files into one zip archive, after first creating the archive file with
 * owner-only rights, and turns exceptions into a result code.
 */
#include "bm-transfers/Zendesk/CZipArchieveCreator.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <Poco/Exception.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bm_transfers
{

namespace
{

// The archive holds the user's logs and store: it is created for its owner alone and never written
// through a symbolic link.
void createPrivateFile(const std::string& path)
{
    // The mode given to open() counts only for a file it creates, so fchmod() sets the same rights
    // on one that was already there. O_NOFOLLOW makes open() fail when the last path component is
    // a symbolic link.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw Poco::CreateFileException("Cannot create archive file");
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

} // namespace

dt_error CZipArchieveCreator::compressFiles(const std::string& zipPath, const std::list<std::string>& files)
{
    try
    {
        // Must come before the stream: the stream then opens an existing file and keeps its mode,
        // instead of creating one with the default rights.
        createPrivateFile(zipPath);
        Poco::FileOutputStream out(zipPath, std::ios::out | std::ios::trunc | std::ios::binary);
        // The first flag says that the output can seek, which lets the zip writer go back and fill
        // in an entry's sizes; the second leaves Zip64 unforced.
        Poco::Zip::Compress compress(out, true, false);
        for (const std::string& file : files)
        {
            Poco::Path source(file);
            compress.addFile(source, Poco::Path(source.getFileName()), Poco::Zip::ZipCommon::CM_DEFLATE,
                             Poco::Zip::ZipCommon::CL_MAXIMUM);
        }
        // Writes the zip's central directory, without which the archive cannot be opened, so it
        // has to precede the closing of the stream.
        compress.close();
        out.close();
        return DT_SUCCESS;
    }
    catch (const Poco::Exception& e)
    {
        // Caught before std::exception, its base class, because displayText() carries the message
        // and what() only the kind of error.
        BM_LOG_ERROR("Exception caught when creating zip archieve: " << e.displayText());
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception caught when creating zip archieve: " << e.what());
    }
    return DT_ERR_FAILED;
}

} // namespace bm_transfers
