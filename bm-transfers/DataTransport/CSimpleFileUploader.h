#pragma once

#include "bm-transfers/Engine/DtError.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bm_transfers
{

class CCurlSession;
class CHttpResponseFetcher;
class IHttpResponseBodyFetcher;

// Sends one whole local file as the body of a single POST or PUT over a connection of its own and
// hands back the reader of the reply's body. The file is streamed in pieces, never loaded whole.
// Used by one thread at a time.
class CSimpleFileUploader
{
public:
    CSimpleFileUploader(const std::string& url, const std::string& filePath);
    ~CSimpleFileUploader();
    CSimpleFileUploader(const CSimpleFileUploader&) = delete;
    CSimpleFileUploader& operator=(const CSimpleFileUploader&) = delete;

    // Uploads the file with the given extra headers (a later pair of the same name wins). On 0, body
    // reads the reply's body; it stays valid until the next upload or the uploader's end. 9 when
    // the file cannot be opened, 2 when it cannot be read or sent whole, 14 for an HTTP status of
    // 300 or more, and the session's codes (12 for a reply head it cannot use). A missing file throws
    // Poco's FileNotFoundException before anything is sent, and CCurlHandleCreateFailedException leaves
    // when libcurl cannot make a handle; nothing the peer sends makes it throw.
    dt_error doUpload(IHttpResponseBodyFetcher*& body, const std::vector<std::pair<std::string, std::string>>& headers,
                      bool post);

    // Bytes read from the file per piece.
    static const unsigned READ_BUFFER_SIZE = 102400;

private:
    dt_error sendFileBody(std::uint64_t fileSize);

    std::string m_url;
    std::string m_filePath;
    std::unique_ptr<CCurlSession> m_session;
    std::unique_ptr<CHttpResponseFetcher> m_responseFetcher;
};

} // namespace bm_transfers
