/*
 * Sends one part of a local file as an HTTP PUT and judges the service's answer. The hooks depend
 * on their order within an attempt: onBeforeConnectionInit fetches the URL and copies the headers
 * that onBeforeSendHttpRequest writes, onAfterRequestSent waits for the go-ahead and leaves its
 * response reader to onTransferComplete, and onGetData and onSendData move the body in between.
 * Calls from other threads change the URL, the headers and the expected MD5 under m_mutex, while
 * the attempt itself works on its own copy of the headers. State changes are written to the
 * database row that the file id and the offset identify.
 */
#include "bm-transfers/Channels/CUploadChannel.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Http/CHttpResponseFetcher.h"
#include "bm-transfers/Http/IHttpResponseBodyFetcher.h"
#include "bm-transfers/Store/CChannelsDbInfo.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Uploads/IUploadFile.h"

#include <Poco/DigestEngine.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <algorithm>
#include <climits>

// These macros call logPrefix(), so they can be used only where that name resolves, as it does in
// the channel's members.
#define UP_LOG_ERROR(expr) BM_LOG_ERROR(logPrefix() << expr)
#define UP_LOG_WARNING(expr) BM_LOG_WARNING(logPrefix() << expr)
#define UP_LOG_INFO(expr) BM_LOG_INFO(logPrefix() << expr)

namespace bm_transfers
{

namespace
{

// A header that would end its line early could smuggle further header lines or a second request.
bool headersSafe(const CUploadChannel::Headers& headers)
{
    for (const auto& header : headers)
    {
        // A lone CR or a lone LF is enough to refuse, in the name as well as in the value: "a\nb"
        // fails, and an empty list passes.
        if (header.first.find_first_of("\r\n") != std::string::npos ||
            header.second.find_first_of("\r\n") != std::string::npos)
            return false;
    }
    return true;
}

// For example, 102 and 103 are skipped, while 100, 101 and 200 go back to the caller as the head
// to judge.
bool isSkippedInterim(int status)
{
    // 1xx heads other than the ones this exchange waits for are informational and skipped; 101 would
    // switch protocols, which a part upload never asks for.
    return status > 100 && status < 200 && status != 101;
}

} // namespace

// By the time the body runs, url and headers have been moved from, so the database row is filled
// from the members and not from the arguments.
CUploadChannel::CUploadChannel(std::string&& url, const CTransferChannelBase::PartFileSpec& part, Headers&& headers,
                               IUploadFile* parent, std::uint32_t index,
                               Poco::SharedPtr<ITransferBufferManager> bufferManager, bool isNew)
    : CTransferChannelBase(std::move(url), part, parent, index, std::move(bufferManager), isNew, true),
      m_partFilePath(part.filePath), m_headers(std::move(headers))
{
    // Without a database m_channelsDb stays null: the channel still transfers, but it stores no
    // row and onDbStateModify does nothing.
    if (CDatabase* db = CDatabase::getInstance())
        m_channelsDb = db->getChannelsInfo();
    if (isNew && m_channelsDb)
    {
        CChannelsDbInfo::ChannelInfo info;
        info.fileUid = m_fileUid;
        info.url = m_url;
        // Together with the file id, the offset identifies this row when onDbStateModify changes
        // the state later.
        info.localOffset = m_offset;
        info.bytesToUpload = m_size;
        info.state = STATE_RUNNING;
        info.headers = m_headers;
        m_channelsDb->insert(info);
    }
}

CUploadChannel::~CUploadChannel()
{
    // The channel's thread calls overrides of this class and uses m_fetcher and m_attemptHeaders,
    // so it has to end before these members are destroyed.
    stopThread();
}

void CUploadChannel::setMaxTransferSpeed(std::uint32_t bytesPerSecond)
{
    UP_LOG_INFO("Setting max upload speed to " << bytesPerSecond << " to a channel. Channel url: " << getUrlForLog()
                                               << ". Offset: " << m_offset);
    CTransferChannelBase::setMaxTransferSpeed(bytesPerSecond);
}

int CUploadChannel::start()
{
    if (m_partFilePath.empty())
    {
        UP_LOG_ERROR("Upload channel: unable to start since file path is empty!");
        return 1;
    }
    UP_LOG_INFO("Starting upload of a channel. Channel url: " << getUrlForLog() << ". Offset: " << m_offset);
    return CTransferChannelBase::start();
}

void CUploadChannel::cancel()
{
    UP_LOG_INFO("Canceling upload of a channel. Channel url: " << getUrlForLog() << ". Offset: " << m_offset);
    CTransferChannelBase::cancel();
}

void CUploadChannel::stopAsync(const std::function<void(bool)>& callback)
{
    UP_LOG_INFO("Stoping upload of a channel. Channel url: " << getUrlForLog() << ". Offset: " << m_offset);
    CTransferChannelBase::stopAsync(callback);
}

void CUploadChannel::pause()
{
    UP_LOG_INFO("Pausing upload of a channel. Channel url: " << getUrlForLog() << ". Offset: " << m_offset);
    CTransferChannelBase::pause();
}

void CUploadChannel::resume()
{
    UP_LOG_INFO("Resuming upload of a channel. Channel url: " << getUrlForLog() << ". Offset: " << m_offset);
    CTransferChannelBase::resume();
}

void CUploadChannel::invalidateUploadDetails()
{
    // Both are cleared under one lock, so onBeforeConnectionInit, which copies the pair under the
    // same mutex, can't combine an old URL with cleared headers. An attempt that is already under
    // way keeps its m_attemptHeaders.
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_url.clear();
    m_headers.clear();
}

void CUploadChannel::setMd5Checksum(const std::vector<unsigned char>& md5)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // The bytes 0x0a 0xff become "0aff". The case matters, because onTransferComplete compares
    // this text with the ETag exactly.
    m_expectedMd5 = Poco::DigestEngine::digestToHex(md5);
}

// The headers are picked up by the next onBeforeConnectionInit; a request being built now reads
// m_attemptHeaders and doesn't see the change.
void CUploadChannel::setHeaders(const Headers& headers)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_headers = headers;
}

dt_error CUploadChannel::onBeforeConnectionInit()
{
    IUploadFile* file = nullptr;
    std::string url;
    Headers headers;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        // The cast gives null for a missing parent and also for a parent that is not an upload
        // file; both end in the error below.
        file = dynamic_cast<IUploadFile*>(m_parent);
        url = m_url;
        headers = m_headers;
    }
    if (!file)
    {
        // The file let go of its channels (uninitialize): there is nobody left to ask.
        UP_LOG_ERROR("Upload channel: no upload file to ask for upload details");
        return DT_ERR_BAD_REQUEST;
    }
    // Asked without the channel mutex: a single-part file waits here for its details, and stop, pause
    // and the other callers of the mutex must not wait with it.
    std::vector<unsigned char> md5;
    // The file works on the local copies, so a failure leaves m_url and m_headers as they were.
    const dt_error code = file->refreshUploadDetails(url, headers, md5);
    if (code != DT_SUCCESS)
        return code;
    if (!headersSafe(headers))
    {
        // Neither the name nor the value is logged: header values of a signed request are secrets.
        UP_LOG_ERROR("Upload channel: refusing request headers that contain a line break");
        return DT_ERR_BAD_REQUEST;
    }
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_url = url;
    m_headers = headers;
    // A separate copy lets onBeforeSendHttpRequest read the headers without the mutex while
    // setHeaders may be changing m_headers.
    m_attemptHeaders = headers;
    if (!md5.empty())
        m_expectedMd5 = Poco::DigestEngine::digestToHex(md5);
    return DT_SUCCESS;
}

void CUploadChannel::onBeforeSendHttpRequest(Poco::Net::HTTPRequest& request, std::uint64_t)
{
    request.setMethod(Poco::Net::HTTPRequest::HTTP_PUT);
    for (const auto& header : m_attemptHeaders)
        request.set(header.first, header.second);
    // Length and Expect are set after the part's own headers, and set replaces a header of the
    // same name, so entries for these two in m_attemptHeaders don't reach the service.
    request.setContentLength64(static_cast<Poco::Int64>(m_size));
    request.set("Expect", "100-continue");
}

dt_error CUploadChannel::onAfterRequestSent()
{
    // One reader for the attempt's heads: bytes behind the interim head (the final head may come in the
    // same read) stay with it for onTransferComplete.
    m_fetcher.reset(new CHttpResponseFetcher(m_session));
    // A final head left from an earlier attempt would make onTransferComplete judge this attempt
    // by the old answer.
    m_earlyFinal.reset();
    Poco::Net::HTTPResponse* response = nullptr;
    IHttpResponseBodyFetcher* body = nullptr;
    dt_error code = m_fetcher->getHttpResponse(response, body, true);
    while (code == DT_SUCCESS && isSkippedInterim(response->getStatus()))
        code = m_fetcher->getHttpResponse(response, body, true);
    if (code != DT_SUCCESS)
    {
        UP_LOG_ERROR("Failed to receive response!");
        return code;
    }
    const int status = response->getStatus();
    // A 100 lets the body go. A 200 counts only for an empty part: for a part of 5 bytes it is
    // refused like a 403, because the service answered before it had the data.
    if (status == Poco::Net::HTTPResponse::HTTP_CONTINUE || (status == Poco::Net::HTTPResponse::HTTP_OK && m_size == 0))
    {
        UP_LOG_INFO("Received expected HTTP response!");
        // An empty part answered at once: that head is the final one; no further head will come.
        if (status == Poco::Net::HTTPResponse::HTTP_OK)
            m_earlyFinal.reset(new Poco::Net::HTTPResponse(*response));
        Poco::FastMutex::ScopedLock lock(m_mutex);
        // With no expected MD5 known, onTransferComplete takes the digest from m_md5 instead of
        // m_expectedMd5.
        m_computeMd5 = m_expectedMd5.empty();
        return DT_SUCCESS;
    }
    UP_LOG_ERROR("Received unexpected HTTP response, request body will not be sent");
    return DT_ERR_UNEXPECTED_INTERIM;
}

dt_error CUploadChannel::onTransferComplete()
{
    UP_LOG_INFO("Transfer completed! Receiving response!");
    Poco::Net::HTTPResponse final;
    if (m_earlyFinal)
    {
        final = *m_earlyFinal;
    }
    else
    {
        if (!m_fetcher)
            return DT_ERR_FAILED;
        // Further interim heads (a second "100 Continue") are skipped.
        Poco::Net::HTTPResponse* response = nullptr;
        IHttpResponseBodyFetcher* body = nullptr;
        const dt_error code = m_fetcher->getHttpResponse(response, body, false);
        if (code != DT_SUCCESS)
            return code;
        final = *response;
    }
    const int status = final.getStatus();
    // A status below 400 is not yet success: a redirect passes this check too, and the ETag
    // comparison below decides.
    if (status >= 400)
    {
        UP_LOG_ERROR("Error happened during file upload! Http status: " << status);
        return DT_ERR_FAILED;
    }
    std::string md5;
    if (m_computeMd5)
    {
        md5 = Poco::DigestEngine::digestToHex(m_md5.digest());
    }
    else
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        md5 = m_expectedMd5;
    }
    const std::string eTag = final.get("ETag", std::string());
    // The quotes belong to the comparison, so a weak tag such as W/"..." doesn't match. An empty
    // MD5 is ruled out first; otherwise a tag of just two quotes would equal it.
    if (!md5.empty() && final.has("ETag") && !eTag.empty() && eTag == "\"" + md5 + "\"")
    {
        UP_LOG_INFO("Successfully uploaded path: " << getUrlForLog() << ". Http status: " << status);
        return DT_SUCCESS;
    }
    UP_LOG_INFO("Upload failed due to md5 checksum mismatch. Calculated md5: " << (m_computeMd5 ? md5 : std::string()));
    return DT_ERR_FAILED;
}

// Reads repeatedly until the buffer is full or a read brings nothing. A failure after 10 bytes is
// therefore reported as success with count 10; only a call that gets no byte returns
// DT_ERR_LOCAL_FILE.
dt_error CUploadChannel::onGetData(ILocalFile& file, char* buffer, std::uint64_t capacity, std::uint64_t& count)
{
    const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, UINT32_MAX));
    std::uint32_t filled = 0;
    while (filled < limit)
    {
        unsigned got = 0;
        // ReadBuffer takes its length as an int, so one request is capped at INT_MAX and the loop
        // asks again for the rest.
        const int ask = static_cast<int>(std::min<std::uint32_t>(limit - filled, INT_MAX));
        if (!file.ReadBuffer(buffer + filled, ask, got) || got == 0)
            break;
        filled += std::min<std::uint32_t>(got, limit - filled);
    }
    count = filled;
    return filled == 0 ? DT_ERR_LOCAL_FILE : DT_SUCCESS;
}

dt_error CUploadChannel::onSendData(ILocalFile&, char* data, std::uint64_t length, std::uint64_t& count)
{
    std::size_t sent = 0;
    const dt_error code = m_session.sendBytes(data, static_cast<std::size_t>(length), sent);
    // The session may accept fewer bytes than offered; count tells the caller how far it got, and
    // it is 0 after an error.
    count = code == DT_SUCCESS ? sent : 0;
    return count == 0 ? code : DT_SUCCESS;
}

bool CUploadChannel::isRangeRequestSupported()
{
    // A part is sent whole: onBeforeSendHttpRequest ignores the start position and announces all
    // m_size bytes.
    return false;
}

ILocalFile::open_mode_t CUploadChannel::getFileOpenMode()
{
    return 0;
}

void CUploadChannel::onDbStateModify(ITransferChannel::State state)
{
    if (!m_channelsDb)
        return;
    std::string uid = m_fileUid;
    m_channelsDb->modifyState(uid, m_offset, state);
}

} // namespace bm_transfers
