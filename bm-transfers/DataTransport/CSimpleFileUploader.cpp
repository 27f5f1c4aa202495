/*
 * Streams a local file over a new connection in one request and checks the status of the reply.
 * doUpload connects, sends the head with the file's size, lets sendFileBody send the data and then
 * reads the reply's head. The session and the response reader stay in members after the call,
 * because the body reader handed to the caller still reads through them.
 */
#include "bm-transfers/DataTransport/CSimpleFileUploader.h"

#include "bm-transfers/DataTransport/CheckFailedLog.h"
#include "bm-transfers/Http/CCurlSession.h"
#include "bm-transfers/Http/CHttpResponseFetcher.h"
#include "Porting/ILocalFile.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <algorithm>
#include <vector>

namespace bm_transfers
{

CSimpleFileUploader::CSimpleFileUploader(const std::string& url, const std::string& filePath)
    : m_url(url)
    , m_filePath(filePath)
{
}

CSimpleFileUploader::~CSimpleFileUploader()
{
    // The body reader belongs to the fetcher, which reads through the session.
    m_responseFetcher.reset();
    m_session.reset();
}

dt_error CSimpleFileUploader::doUpload(IHttpResponseBodyFetcher*& body,
                                       const std::vector<std::pair<std::string, std::string>>& headers, bool post)
{
    // The old reader goes before the session it refers to is replaced; a body pointer from an
    // earlier upload ends here.
    m_responseFetcher.reset();
    m_session.reset(new CCurlSession());
    Poco::File file(m_filePath);

    dt_error result = m_session->connect(m_url, false);
    if (result != DT_SUCCESS)
    {
        BM_LOG_CHECK_FAILED("doUpload", result);
        return result;
    }

    Poco::Net::HTTPRequest request(post ? Poco::Net::HTTPRequest::HTTP_POST : Poco::Net::HTTPRequest::HTTP_PUT, "/",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& header : headers)
        request.set(header.first, header.second);
    const std::uint64_t fileSize = file.getSize();
    // Set after the caller's headers, so a Content-Length among them is replaced by the size of
    // the file.
    request.setContentLength64(static_cast<Poco::Int64>(fileSize));

    result = m_session->sendRequest(request);
    if (result != DT_SUCCESS)
    {
        BM_LOG_CHECK_FAILED("doUpload", result);
        return result;
    }

    result = sendFileBody(fileSize);
    if (result != DT_SUCCESS)
        return result;

    m_responseFetcher.reset(new CHttpResponseFetcher(*m_session));
    Poco::Net::HTTPResponse* response = nullptr;
    IHttpResponseBodyFetcher* reader = nullptr;
    result = m_responseFetcher->getHttpResponse(response, reader);
    if (result != DT_SUCCESS)
    {
        BM_LOG_CHECK_FAILED("doUpload", result);
        return result;
    }
    // Redirects are not followed: a 302 fails just like a 500, and body is left unassigned.
    if (response->getStatus() >= 300)
    {
        BM_LOG_ERROR("Error uploading file, invalid HTTP status: " << static_cast<int>(response->getStatus()));
        return DT_ERR_SOCKET;
    }
    body = reader;
    return DT_SUCCESS;
}

dt_error CSimpleFileUploader::sendFileBody(std::uint64_t fileSize)
{
    std::unique_ptr<ILocalFile> localFile(ILocalFile::create());
    if (!localFile || !localFile->Open(m_filePath, 0))
        return DT_ERR_LOCAL_FILE;

    std::vector<char> buffer(READ_BUFFER_SIZE);
    std::uint64_t sentTotal = 0;
    bool sendFailed = false;
    // An empty file skips the loop and succeeds with nothing sent. A file of 250000 bytes goes in
    // pieces of 102400, 102400 and 45200.
    while (!sendFailed && sentTotal < fileSize)
    {
        // Never more than the announced length, even when the file grew since its size was taken.
        const unsigned wanted = static_cast<unsigned>(std::min<std::uint64_t>(READ_BUFFER_SIZE, fileSize - sentTotal));
        unsigned bytesRead = 0;
        if (!localFile->ReadBuffer(buffer.data(), static_cast<int>(wanted), bytesRead) || bytesRead == 0)
            break;
        std::size_t pieceSent = 0;
        // sendBytes may take only some of the piece, so the rest is offered again from pieceSent.
        while (pieceSent < bytesRead)
        {
            std::size_t sent = 0;
            if (m_session->sendBytes(buffer.data() + pieceSent, bytesRead - pieceSent, sent) != DT_SUCCESS)
            {
                sendFailed = true;
                break;
            }
            pieceSent += sent;
            sentTotal += sent;
        }
    }
    localFile->Close();
    // A file that shrank after its size was taken ends the loop early and fails here, since the
    // announced length was not reached.
    return sentTotal < fileSize ? DT_ERR_FAILED : DT_SUCCESS;
}

} // namespace bm_transfers
