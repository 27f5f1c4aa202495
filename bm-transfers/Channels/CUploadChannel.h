#pragma once

#include "bm-transfers/Channels/CTransferChannelBase.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bm_transfers
{

class CChannelsDbInfo;
class CHttpResponseFetcher;
class IUploadFile;

// Uploads one part of a local file with a PUT to the part's pre-signed URL. It asks the service to
// confirm readiness ("Expect: 100-continue") before the body goes, and accepts the part only when the
// service's ETag is the MD5 of what was sent, in double quotes. Its rows in ChannelsDictionary follow
// its state. The URL, the headers and the expected MD5 are guarded by the base's mutex.
class CUploadChannel : public CTransferChannelBase
{
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // A new part (isNew) is stored with state 1; parts rebuilt from stored rows store nothing.
    CUploadChannel(std::string&& url, const CTransferChannelBase::PartFileSpec& part, Headers&& headers,
                   IUploadFile* parent, std::uint32_t index, Poco::SharedPtr<ITransferBufferManager> bufferManager,
                   bool isNew);
    ~CUploadChannel() override;

    void setMaxTransferSpeed(std::uint32_t bytesPerSecond) override;
    // 1 without starting when the part has no local path.
    int start() override;
    void cancel() override;
    void stopAsync(const std::function<void(bool)>& callback) override;
    void pause() override;
    void resume() override;

    // Forgets the URL and the headers, so that the next attempt asks the file for fresh details.
    void invalidateUploadDetails();
    // The expected MD5 becomes the lowercase hexadecimal form of these bytes.
    void setMd5Checksum(const std::vector<unsigned char>& md5);
    void setHeaders(const Headers& headers);

protected:
    dt_error onBeforeConnectionInit() override;
    void onBeforeSendHttpRequest(Poco::Net::HTTPRequest& request, std::uint64_t startPosition) override;
    dt_error onAfterRequestSent() override;
    dt_error onTransferComplete() override;
    dt_error onGetData(ILocalFile& file, char* buffer, std::uint64_t capacity, std::uint64_t& count) override;
    dt_error onSendData(ILocalFile& file, char* data, std::uint64_t length, std::uint64_t& count) override;
    bool isRangeRequestSupported() override;
    ILocalFile::open_mode_t getFileOpenMode() override;
    void onDbStateModify(ITransferChannel::State state) override;

private:
    std::string m_partFilePath;
    Headers m_headers;
    std::string m_expectedMd5;
    Poco::SharedPtr<CChannelsDbInfo> m_channelsDb;
    // The reader of the current attempt's response heads, and a final head that came in place of the
    // interim one (an empty part); channel thread only.
    std::unique_ptr<CHttpResponseFetcher> m_fetcher;
    std::unique_ptr<Poco::Net::HTTPResponse> m_earlyFinal;
    // The headers of the current attempt, copied by onBeforeConnectionInit (channel thread only).
    Headers m_attemptHeaders;
};

} // namespace bm_transfers

namespace Poco
{

// Released as a channel, also through a pointer of this type (see ITransferChannel).
template <> class ReleasePolicy<bm_transfers::CUploadChannel>
{
public:
    static void release(bm_transfers::CUploadChannel* channel) noexcept
    {
        if (channel)
            static_cast<bm_transfers::ITransferChannel*>(channel)->releaseLastReference();
    }
};

} // namespace Poco
