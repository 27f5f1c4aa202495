/*
 * Supplies the hooks through which the base class's run loop fetches one part over HTTP and stores
 * it. In an attempt the URL is obtained, the range is set, the reply head is judged, and bytes
 * then pass from onGetData to onSendData until the part is whole and its checksum is compared.
 * onAfterRequestSent decides whether a reply means data, a redirect, a refused URL or a failure,
 * and onConnectionFailure turns that code into a counted or an uncounted retry. m_requestStart and
 * m_rangeRequested carry the terms of the request to the check of its reply, so the request hook
 * must run first.
 */
#include "bm-transfers/Channels/CDownloadChannel.h"

#include "bm-transfers/Downloads/IDownloadFile.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Http/CurlHelper.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Store/CDownloadChannelsDbInfo.h"

#include <Poco/DigestEngine.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>

#define DL_LOG_ERROR(expr) BM_LOG_ERROR(logPrefix() << expr)
#define DL_LOG_WARNING(expr) BM_LOG_WARNING(logPrefix() << expr)
#define DL_LOG_INFO(expr) BM_LOG_INFO(logPrefix() << expr)

namespace bm_transfers
{

namespace
{

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "scheme://authority" of a URL as it is spelled.
std::string originOf(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return std::string();
    const std::size_t end = url.find_first_of("/?#", scheme + 3);
    return end == std::string::npos ? url : url.substr(0, end);
}

// Whether a reference starts with a scheme ("name:"), as RFC 3986 spells one.
bool hasScheme(const std::string& reference)
{
    const std::size_t colon = reference.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(reference[0])))
        return false;
    // A character no scheme may hold, met before the colon, means a relative path: "a/b:c" fails
    // at the slash, while "a+b:c" passes.
    for (std::size_t i = 0; i < colon; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(reference[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool parseUnsigned(const std::string& text, std::uint64_t& value)
{
    // Digits only: a sign, a blank or an empty text is refused, so a malformed bound cannot pass
    // as a number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return Poco::NumberParser::tryParseUnsigned64(text, value);
}

} // namespace

// The base gets an empty URL, which makes onBeforeConnectionInit ask the parent for one. It has
// also filled m_fileUid from the parent by the time the row is inserted.
CDownloadChannel::CDownloadChannel(const CTransferChannelBase::PartFileSpec& part, IDownloadFile* parent,
                                   std::uint32_t index, Poco::SharedPtr<ITransferBufferManager> bufferManager,
                                   bool isNew, const std::string& md5)
    : CTransferChannelBase(std::string(), part, parent, index, std::move(bufferManager), isNew, true),
      m_surplusPosition(0), m_expectedMd5(md5), m_requestStart(0), m_rangeRequested(false)
{
    if (CDatabase* db = CDatabase::getInstance())
        m_downloadChannelsDb = db->getDownloadChannelsInfo();
    if (isNew && m_downloadChannelsDb)
    {
        CDownloadChannelsDbInfo::ChannelInfo info;
        info.fileUid = m_fileUid;
        info.offset = m_offset;
        info.bytesToTransfer = m_size;
        info.state = STATE_RUNNING;
        info.md5 = m_expectedMd5;
        m_downloadChannelsDb->insert(info);
    }
}

CDownloadChannel::~CDownloadChannel()
{
    // The thread calls hooks overridden here and uses members of this class, so it must have ended
    // before they are destroyed; the base destructor would come too late.
    stopThread();
}

void CDownloadChannel::setParent(ITransferFile* parent)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_parent = parent && dynamic_cast<IDownloadFile*>(parent) ? parent : nullptr;
}

int CDownloadChannel::start()
{
    bool noPath = false;
    {
        // The lock covers just the look at the path. The state event below goes out without it,
        // because a handler may call back into methods that take this mutex, which is not
        // recursive.
        Poco::FastMutex::ScopedLock lock(m_mutex);
        noPath = m_filePath.empty();
    }
    if (noPath)
    {
        DL_LOG_ERROR("Unable to start download channel, path is empty!");
        sendStateEvent(STATE_ERROR, transfer_defs::FILE_ERROR_NONE);
        return 1;
    }
    DL_LOG_INFO("Starting download of a channel. File id: " << m_fileUid << ". Offset: " << m_offset);
    return CTransferChannelBase::start();
}

void CDownloadChannel::cancel()
{
    DL_LOG_INFO("Canceling download of a channel. Channel url: " << getUrlForLog() << ". Offset: " << m_offset);
    CTransferChannelBase::cancel();
}

void CDownloadChannel::stopAsync(const std::function<void(bool)>& callback)
{
    DL_LOG_INFO("Stoping download of a channel. Channel url: " << getUrlForLog() << ". Offset: " << m_offset);
    CTransferChannelBase::stopAsync(callback);
}

void CDownloadChannel::pause()
{
    DL_LOG_INFO("Pausing download of a channel. Channel url: " << getUrlForLog() << ". Offset: " << m_offset);
    CTransferChannelBase::pause();
}

void CDownloadChannel::resume()
{
    DL_LOG_INFO("Resuming download of a channel. Channel url: " << getUrlForLog() << ". Offset: " << m_offset);
    CTransferChannelBase::resume();
}

void CDownloadChannel::setMd5Checksum(const std::string& md5)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // Whether a digest is computed is decided in onAfterRequestSent, so a checksum set in the
    // middle of an attempt cannot be checked until a later one.
    m_expectedMd5 = md5;
}

void CDownloadChannel::clearRemainder()
{
    m_surplus.clear();
    m_surplusPosition = 0;
}

IDownloadFile* CDownloadChannel::getDownloadParent()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return dynamic_cast<IDownloadFile*>(m_parent);
}

dt_error CDownloadChannel::onBeforeConnectionInit()
{
    std::string url = getUrl();
    // A URL already held is kept, also one that came from a redirect or a refresh; after that,
    // onConnectionFailure is what replaces it when the service refuses it.
    if (!url.empty())
        return DT_SUCCESS;
    IDownloadFile* file = getDownloadParent();
    if (!file)
        return DT_ERR_BAD_REQUEST;
    // Asked without the channel mutex: the file may wait for its URL task.
    const dt_error code = file->refreshDownloadUrl(url, false);
    if (code == DT_SUCCESS)
    {
        setUrl(url);
        return DT_SUCCESS;
    }
    DL_LOG_WARNING("Download channel: Unable to obtain new file url");
    // The file's own code is passed on when a URL has been set meanwhile, or for
    // DT_ERR_UNEXPECTED_INTERIM, which runAttempts reports as a connection error. Other failures
    // become DT_ERR_NO_DOWNLOAD_URL. In each case the run ends without another attempt.
    return !getUrl().empty() || code == DT_ERR_UNEXPECTED_INTERIM ? code : DT_ERR_NO_DOWNLOAD_URL;
}

// DT_SUCCESS tells runAttempts to try again without counting the attempt; another code counts.
// DT_ERR_STOPPED is what onAfterRequestSent returns for a 403, so here it asks for a new URL and
// does not mean that the channel was stopped.
dt_error CDownloadChannel::onConnectionFailure(dt_error error)
{
    if (error == DT_ERR_NOTHING_TO_DO)
        return DT_SUCCESS; // a redirect: the next attempt goes to the new location
    if (error != DT_ERR_STOPPED)
        return DT_ERR_FAILED;
    DL_LOG_WARNING("Refetching download URL");
    IDownloadFile* file = getDownloadParent();
    if (!file)
        return DT_ERR_FAILED;
    std::string url = getUrl();
    const dt_error code = file->refreshDownloadUrl(url, true);
    if (code == DT_SUCCESS)
        setUrl(url);
    return code;
}

void CDownloadChannel::onBeforeSendHttpRequest(Poco::Net::HTTPRequest& request, std::uint64_t startPosition)
{
    m_requestStart = startPosition;
    // An empty part has no byte to ask for; nothing of a reply is written for it.
    if ((m_offset == 0 && startPosition == 0) || m_size == 0)
    {
        // Without a range the reply starts at byte 0 of the file. When the part is shorter than
        // the file, transfer() simply stops reading after m_size bytes.
        m_rangeRequested = false;
        DL_LOG_INFO("Starting download from the beginning of the stream, so not including range header");
    }
    else
    {
        m_rangeRequested = true;
        // Both ends are inclusive, hence the minus one: offset 1000, size 500 and start 200 give
        // "bytes=1200-1499". An empty part would give an end before its start, which is why it
        // never gets here.
        const std::string range =
            "bytes=" + std::to_string(m_offset + startPosition) + "-" + std::to_string(m_offset + m_size - 1);
        request.set("Range", range);
        DL_LOG_INFO("Download, setting content range to: " << range);
    }
    request.set("Accept", "*/*");
}

bool CDownloadChannel::contentRangeMatches(const std::string& contentRange) const
{
    // "bytes first-last/complete" or "bytes first-last/*" (RFC 9110, 14.4).
    const std::string text = Poco::trim(contentRange);
    const std::string unit = "bytes ";
    if (Poco::icompare(text.substr(0, unit.size()), unit) != 0)
        return false;
    // The match above proves that the text is at least as long as the unit, so this substr cannot
    // throw.
    const std::string spec = Poco::trim(text.substr(unit.size()));
    const std::size_t dash = spec.find('-');
    const std::size_t slash = spec.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash)
        return false;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    // With offset 1000, size 500 and start 200, "1200-1499/5000" has its dash at 4 and its slash
    // at 9, giving 1200 and 1499, which match the request.
    if (!parseUnsigned(spec.substr(0, dash), first) || !parseUnsigned(spec.substr(dash + 1, slash - dash - 1), last))
        return false;
    const std::string complete = spec.substr(slash + 1);
    std::uint64_t total = 0;
    if (complete != "*" && (!parseUnsigned(complete, total) || last >= total))
        return false;
    // Both ends must match: a shorter range, which a server may send, is refused as well, because
    // transfer() counts on the whole remainder.
    return first == m_offset + m_requestStart && last == m_offset + m_size - 1;
}

// An absolute location is taken as it is, "//h/x" gets the current scheme, "/x" gets the current
// origin, and anything else is resolved against the current URL. The result must then parse as
// http or https with a host, and must not step down from https.
bool CDownloadChannel::followRedirect(const std::string& location)
{
    const std::string current = getUrl();
    std::string target;
    // The location is kept as it is spelled wherever it can be: re-encoding it could change the
    // signature of a signed URL.
    if (hasScheme(location))
        target = location;
    else if (location.compare(0, 2, "//") == 0)
        target = current.substr(0, current.find(':')) + ":" + location;
    else if (!location.empty() && location[0] == '/')
        target = originOf(current) + location;
    else
    {
        try
        {
            Poco::URI resolved(current);
            resolved.resolve(location);
            target = resolved.toString();
        }
        catch (const std::exception&)
        {
            // An empty target has no scheme, so the check below refuses it.
            target.clear();
        }
    }

    std::string scheme;
    std::string currentScheme;
    std::string host;
    try
    {
        const Poco::URI parsed(target);
        scheme = Poco::toLower(parsed.getScheme());
        host = parsed.getHost();
        currentScheme = Poco::toLower(Poco::URI(current).getScheme());
    }
    catch (const std::exception&)
    {
        scheme.clear();
    }
    if ((scheme != "http" && scheme != "https") || host.empty())
    {
        DL_LOG_WARNING("Download channel: redirect refused, its location is no http or https URL");
        return false;
    }
    if (currentScheme == "https" && scheme == "http")
    {
        DL_LOG_WARNING(
            "Download channel: redirect refused, it would leave https for http: " << curl_helper::urlForLog(target));
        return false;
    }
    // The new URL stays for later attempts too, until another redirect or a refresh replaces it.
    setUrl(target);
    DL_LOG_INFO("Redirected to URL: " << curl_helper::urlForLog(target));
    return true;
}

dt_error CDownloadChannel::digestBytesOnDisk(std::uint64_t count)
{
    std::string path;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        path = m_filePath;
    }
    std::unique_ptr<ILocalFile> file(ILocalFile::create());
    if (!file || !file->Open(path, 0) || !file->Seek(static_cast<long long>(m_offset)))
    {
        DL_LOG_ERROR("Download channel: unable to read back the part's bytes for its checksum");
        return DT_ERR_LOCAL_FILE;
    }
    std::vector<char> buffer(1024 * 1024);
    std::uint64_t left = count;
    while (left != 0)
    {
        unsigned got = 0;
        const int ask = static_cast<int>(std::min<std::uint64_t>(left, buffer.size()));
        // A read of no bytes counts as a failure: the file is shorter than the progress claims,
        // and the loop would otherwise never end.
        if (!file->ReadBuffer(buffer.data(), ask, got) || got == 0)
        {
            DL_LOG_ERROR("Download channel: unable to read back the part's bytes for its checksum");
            return DT_ERR_LOCAL_FILE;
        }
        // Clamped so that the digest covers exactly `count` bytes and `left` cannot wrap below
        // zero.
        const std::uint64_t used = std::min<std::uint64_t>(got, left);
        m_md5.update(buffer.data(), static_cast<std::size_t>(used));
        left -= used;
    }
    return DT_SUCCESS;
}

dt_error CDownloadChannel::onAfterRequestSent()
{
    // Bytes left from the reply of an earlier attempt must not be taken for the start of this one.
    clearRemainder();
    Poco::Net::HTTPResponse response;
    dt_error code = receiveNextHttpResponse(response, m_surplus);
    // Informational heads before the final one are skipped (101 would switch protocols: not skipped).
    while (code == DT_SUCCESS && response.getStatus() >= 100 && response.getStatus() < 200 &&
           response.getStatus() != 101)
    {
        // A new object keeps fields of the interim head out of the final one, while m_surplus
        // carries on the bytes already read beyond that head.
        response = Poco::Net::HTTPResponse();
        code = receiveNextHttpResponse(response, m_surplus);
    }
    if (code != DT_SUCCESS)
    {
        DL_LOG_ERROR("Failed to receive response!");
        return code;
    }
    DL_LOG_INFO("Successfully received response!");
    DL_LOG_INFO("Successfully got status!");

    const int status = response.getStatus();
    if (status == Poco::Net::HTTPResponse::HTTP_FORBIDDEN)
    {
        DL_LOG_WARNING("Got http status code: " << status);
        // This code reaches onConnectionFailure, which fetches a new URL for it.
        return DT_ERR_STOPPED;
    }
    if (isRedirect(status))
    {
        if (!response.has("Location"))
            return DT_ERR_FAILED;
        std::string location;
        try
        {
            location = response.get("Location");
        }
        catch (const std::exception& e)
        {
            DL_LOG_INFO("Exception caught when trying to extract location header from http response. Exception "
                        "message: "
                        << e.what());
            return DT_ERR_FAILED;
        }
        return followRedirect(location) ? DT_ERR_NOTHING_TO_DO : DT_ERR_FAILED;
    }

    // Only a reply that carries exactly the bytes asked for may be written at the part's offset.
    bool exact = false;
    // A 200 in answer to a ranged request starts at byte 0, so for a part at offset 1000 it would
    // put the file's first byte at position 1000. A 206 that was not asked for is refused too.
    if (status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT)
        exact = m_rangeRequested && contentRangeMatches(response.get("Content-Range", std::string()));
    else if (status == Poco::Net::HTTPResponse::HTTP_OK)
        exact = !m_rangeRequested;
    else
    {
        DL_LOG_ERROR("Unsuccessful http status code: " << status);
        return DT_ERR_FAILED;
    }
    if (exact && response.has("Transfer-Encoding"))
        exact = false; // the raw bytes would carry the coding's framing
    if (!exact)
    {
        DL_LOG_ERROR("Download channel: the reply does not carry the bytes asked for, nothing is written. Http "
                     "status: "
                     << status);
        return DT_ERR_FAILED;
    }

    bool verify = false;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        verify = !m_expectedMd5.empty();
    }
    // The digest is worth its cost (about half the work per byte) only when there is one to check.
    m_computeMd5 = verify;
    // The base has just reset the digest. When a part resumes at 300, its first 300 bytes are read
    // from disk and the rest joins the digest as it arrives.
    if (verify && m_requestStart != 0)
        return digestBytesOnDisk(m_requestStart);
    return DT_SUCCESS;
}

dt_error CDownloadChannel::onGetData(ILocalFile&, char* buffer, std::uint64_t capacity, std::uint64_t& count)
{
    const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, UINT32_MAX));
    std::uint32_t n = 0;
    if (m_surplusPosition < m_surplus.size())
    {
        // Body bytes that came along with the head go out first: with room for 1000 and a surplus
        // of 300, these 300 are copied and up to 700 are read from the connection.
        n = std::min<std::uint32_t>(limit, static_cast<std::uint32_t>(m_surplus.size() - m_surplusPosition));
        std::memcpy(buffer, m_surplus.data() + m_surplusPosition, n);
        m_surplusPosition += n;
        if (m_surplusPosition >= m_surplus.size())
            clearRemainder();
        if (n == limit)
        {
            count = n;
            return DT_SUCCESS;
        }
    }
    std::size_t received = 0;
    const dt_error code = m_session.receiveBytes(buffer + n, limit - n, received);
    // Bytes taken from the connection are never dropped, also when the read then failed.
    count = n + std::min<std::size_t>(received, limit - n);
    if (code == DT_SUCCESS)
        return DT_SUCCESS;
    DL_LOG_ERROR("Download channel: Failed to receive data!");
    // Bytes that arrived before the failure are reported as success so that they get written; the
    // error is returned when nothing was delivered.
    return count != 0 ? DT_SUCCESS : code;
}

dt_error CDownloadChannel::onSendData(ILocalFile& file, char* data, std::uint64_t length, std::uint64_t& count)
{
    std::uint64_t done = 0;
    while (done < length)
    {
        const int piece = static_cast<int>(std::min<std::uint64_t>(length - done, INT_MAX));
        if (!file.WriteBuffer(data + done, piece))
        {
            DL_LOG_ERROR("Download channel: Failed to write to file!");
            // After a failed write the whole buffer counts as not moved, even if earlier pieces
            // reached the file, so progress never runs ahead of the disk.
            count = 0;
            return DT_ERR_LOCAL_FILE;
        }
        done += static_cast<std::uint64_t>(piece);
    }
    count = length;
    return DT_SUCCESS;
}

dt_error CDownloadChannel::onTransferComplete()
{
    std::string expected;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        expected = m_expectedMd5;
    }
    if (expected.empty())
        return DT_SUCCESS;
    if (!m_computeMd5)
    {
        // The checksum came while the bytes moved without a digest: this attempt cannot be verified.
        DL_LOG_WARNING("Channel MD5 not computed for this attempt, the part is transferred again");
        // With all bytes moved there is nothing to resume, so runAttempts starts again from the
        // beginning of the part.
        return DT_ERR_FAILED;
    }
    DL_LOG_INFO("Verifying channel checksum...");
    const std::string digest = Poco::DigestEngine::digestToHex(m_md5.digest());
    // The hex digest is in lower case and compared exactly, so the expected value must be spelled
    // the same way.
    if (digest == expected)
    {
        DL_LOG_INFO("Channel MD5 checksum validated successfully");
        return DT_SUCCESS;
    }
    DL_LOG_INFO("Channel MD5 validation failed");
    return DT_ERR_FAILED;
}

bool CDownloadChannel::isRangeRequestSupported()
{
    // Lets runAttempts keep the bytes already written after a pause or a broken attempt and ask
    // for just the rest.
    return true;
}

ILocalFile::open_mode_t CDownloadChannel::getFileOpenMode()
{
    return 1;
}

void CDownloadChannel::onDbStateModify(ITransferChannel::State state)
{
    if (!m_downloadChannelsDb)
        return;
    std::string uid = m_fileUid;
    // File uid and offset together name the row, so parts of the same file stay apart.
    m_downloadChannelsDb->modifyState(uid, m_offset, state);
}

} // namespace bm_transfers
