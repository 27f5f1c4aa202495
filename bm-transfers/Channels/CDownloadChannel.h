#pragma once

#include "bm-transfers/Channels/CTransferChannelBase.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bm_transfers
{

class CDownloadChannelsDbInfo;
class IDownloadFile;

// Downloads one part of a remote file with a ranged GET and writes it into the local file at the
// part's offset. The URL comes from the download file before the first attempt, and again, fresh,
// when the service answers 403; a redirect's location becomes the URL. Bytes are written only from a
// reply that carries exactly the bytes asked for. Its row in DownloadChannelsDictionary follows its
// state. The expected MD5 is guarded by the base's mutex; the surplus buffer belongs to the channel
// thread.
class CDownloadChannel : public CTransferChannelBase
{
public:
    // A new part (isNew) is stored with state 1; parts rebuilt from stored rows store nothing.
    CDownloadChannel(const CTransferChannelBase::PartFileSpec& part, IDownloadFile* parent, std::uint32_t index,
                     Poco::SharedPtr<ITransferBufferManager> bufferManager, bool isNew, const std::string& md5);
    ~CDownloadChannel() override;

    // A parent that is no download file leaves the channel without one.
    void setParent(ITransferFile* parent) override;
    // 1 without starting, and state event {2, 0} on the caller's thread, when the part has no local path.
    int start() override;
    void cancel() override;
    void stopAsync(const std::function<void(bool)>& callback) override;
    void pause() override;
    void resume() override;

    virtual void setMd5Checksum(const std::string& md5);
    void clearRemainder();

protected:
    dt_error onBeforeConnectionInit() override;
    dt_error onConnectionFailure(dt_error error) override;
    void onBeforeSendHttpRequest(Poco::Net::HTTPRequest& request, std::uint64_t startPosition) override;
    dt_error onAfterRequestSent() override;
    dt_error onTransferComplete() override;
    dt_error onGetData(ILocalFile& file, char* buffer, std::uint64_t capacity, std::uint64_t& count) override;
    dt_error onSendData(ILocalFile& file, char* data, std::uint64_t length, std::uint64_t& count) override;
    bool isRangeRequestSupported() override;
    ILocalFile::open_mode_t getFileOpenMode() override;
    void onDbStateModify(ITransferChannel::State state) override;

private:
    IDownloadFile* getDownloadParent();
    // Checks a 206 reply's Content-Range against the bytes asked for.
    bool contentRangeMatches(const std::string& contentRange) const;
    // Takes a redirect's location as the URL; false when it may not be followed.
    bool followRedirect(const std::string& location);
    // Feeds the part's bytes already on disk into the digest, so that a resumed part is verified whole.
    dt_error digestBytesOnDisk(std::uint64_t count);

    Poco::SharedPtr<CDownloadChannelsDbInfo> m_downloadChannelsDb;
    std::vector<char> m_surplus;
    std::uint32_t m_surplusPosition;
    std::string m_expectedMd5;
    // Where the current attempt starts within the part, and whether it asked for a range.
    std::uint64_t m_requestStart;
    bool m_rangeRequested;
};

} // namespace bm_transfers

namespace Poco
{

// Released as a channel, also through a pointer of this type (see ITransferChannel).
template <> class ReleasePolicy<bm_transfers::CDownloadChannel>
{
public:
    static void release(bm_transfers::CDownloadChannel* channel) noexcept
    {
        if (channel)
            static_cast<bm_transfers::ITransferChannel*>(channel)->releaseLastReference();
    }
};

} // namespace Poco
