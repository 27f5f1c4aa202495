/*
 * Decodes the chunked format with a small state machine driven by two entry points. Asking for the
 * next portion's size parses a size line if one is due, and reading data does the same by itself
 * when the caller did not ask first. Both go through the state table, so the two calls can be
 * mixed freely. Each size line sets m_chunkSize and clears m_chunkDelivered; data reads then count
 * up until the two are equal, and the closing CR LF is taken at once.
 */
#include "bm-transfers/Http/CHttpResponseBodyFetcherChunked.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace bm_transfers
{

namespace
{

// A size line with its extensions and CR LF; longer is no line this reader accepts.
const std::size_t kMaxSizeLineBytes = 4096;

// Returns -1 for anything but a hex digit, so that a valid 0 stays distinct from a bad character.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

const std::map<CHttpResponseBodyFetcherChunked::ParserState, CHttpResponseBodyFetcherChunked::PortionGetFunc>
    CHttpResponseBodyFetcherChunked::m_stateToPortionGetFuncMap =
        CHttpResponseBodyFetcherChunked::initStateToPortionGetFuncMap();

std::map<CHttpResponseBodyFetcherChunked::ParserState, CHttpResponseBodyFetcherChunked::PortionGetFunc>
CHttpResponseBodyFetcherChunked::initStateToPortionGetFuncMap()
{
    // Only the two states that stand before a size line map to the parser. The others answer from
    // memory, so asking for the size twice does not consume stream bytes twice. A state missing
    // here makes getNextDataPortionSize fail.
    return {
        {StateInitial, &CHttpResponseBodyFetcherChunked::readChunkSizeFromStream},
        {StateSizeRead, &CHttpResponseBodyFetcherChunked::getLastChunkSize},
        {StateInChunk, &CHttpResponseBodyFetcherChunked::getLastChunkSize},
        {StateChunkDone, &CHttpResponseBodyFetcherChunked::readChunkSizeFromStream},
        {StateLastChunk, &CHttpResponseBodyFetcherChunked::getChunkSizeNoData},
    };
}

CHttpResponseBodyFetcherChunked::CHttpResponseBodyFetcherChunked(CCurlSession& session, std::vector<char>& surplus)
    : CHttpResponseBodyFetcherBase(session, surplus, DataTypeChunk), m_chunkSize(0), m_chunkDelivered(0),
      m_state(StateInitial)
{}

dt_error CHttpResponseBodyFetcherChunked::getNextDataPortionSize(std::uint64_t& size)
{
    const auto found = m_stateToPortionGetFuncMap.find(m_state);
    if (found == m_stateToPortionGetFuncMap.end())
        return DT_ERR_FAILED;
    return (this->*(found->second))(size);
}

dt_error CHttpResponseBodyFetcherChunked::getLastChunkSize(std::uint64_t& size)
{
    // In the middle of a chunk this is still the chunk's full size, not what remains of it.
    size = m_chunkSize;
    return DT_SUCCESS;
}

dt_error CHttpResponseBodyFetcherChunked::getChunkSizeNoData(std::uint64_t& size)
{
    size = 0;
    return DT_SUCCESS;
}

dt_error CHttpResponseBodyFetcherChunked::readChunkSizeFromStream(std::uint64_t& size)
{
    // chunk-size [ BWS ";" extension ... ] CR LF; the size is gathered in 64 bits and must fit in 32.
    std::uint64_t value = 0;
    std::size_t digits = 0;
    std::size_t lineBytes = 0;
    bool sizeEnded = false;
    bool overflow = false;
    bool badCharacter = false;
    char previous = 0;
    // Reads one byte at a time so that nothing behind the LF is consumed: those bytes are chunk
    // data and belong to the caller's buffer.
    for (;;)
    {
        char c = 0;
        unsigned got = 0;
        const dt_error rc = readBytes(&c, 1, got);
        if (rc != DT_SUCCESS)
            return rc;
        if (got == 0)
            continue;
        // The count includes CR and LF. It also bounds the loop when the peer never sends an LF.
        if (++lineBytes > kMaxSizeLineBytes)
        {
            BM_LOG_ERROR("Chunk size line is longer than " << kMaxSizeLineBytes << " bytes");
            return DT_ERR_HTTP_REFUSED;
        }
        if (c == '\n')
            break;
        // A CR is valid only directly before the LF. Bad characters are just flagged here, and the
        // line is refused once it has been read to its end.
        if (previous == '\r')
            badCharacter = true;
        previous = c;
        if (c == '\r' || sizeEnded)
            continue;
        const int digit = hexValue(c);
        if (digit >= 0)
        {
            // If the top four bits are in use, the shift below loses them. Without the flag, a 1,
            // fifteen zeros and a 1 would wrap round to a size of 1.
            if (value > (std::numeric_limits<std::uint64_t>::max() >> 4))
                overflow = true;
            // For "1a3" value goes 1, 26, 419.
            value = (value << 4) | static_cast<std::uint64_t>(digit);
            ++digits;
        }
        else if (c == ';' || c == ' ' || c == '\t')
            sizeEnded = true;
        else
            badCharacter = true;
    }
    // Refuses a line ended by a bare LF, and one without digits, such as an empty line or one that
    // starts with ";".
    if (previous != '\r' || digits == 0 || badCharacter)
    {
        BM_LOG_ERROR("Malformed chunk size line");
        return DT_ERR_HTTP_REFUSED;
    }
    // "ffffffff" still passes; "100000000" is refused, as the cast below would turn it into 0, the
    // mark of the last chunk.
    if (overflow || value > std::numeric_limits<std::uint32_t>::max())
    {
        BM_LOG_ERROR("Chunk size does not fit the reader's counters");
        return DT_ERR_HTTP_REFUSED;
    }
    size = value;
    m_chunkSize = static_cast<std::uint32_t>(value);
    m_chunkDelivered = 0;
    m_state = value ? StateSizeRead : StateLastChunk;
    return DT_SUCCESS;
}

dt_error CHttpResponseBodyFetcherChunked::getResponseData(char* buffer, unsigned length, unsigned& received)
{
    if (m_state == StateLastChunk)
    {
        received = 0;
        return DT_ERR_CHUNKED_BODY_FINISHED;
    }
    if (m_state == StateInitial || m_state == StateChunkDone)
    {
        std::uint64_t size = 0;
        const dt_error rc = getNextDataPortionSize(size);
        if (rc != DT_SUCCESS)
            return rc;
        // The end is told in two steps: this call succeeds with 0 bytes, and later calls return
        // DT_ERR_CHUNKED_BODY_FINISHED.
        if (m_state == StateLastChunk)
        {
            received = 0;
            return DT_SUCCESS;
        }
    }

    unsigned got = 0;
    // Capped at the rest of the chunk so that its CR LF never reaches the caller: with size 10, 6
    // delivered and length 100, at most 4 bytes are read.
    const dt_error rc = readBytes(buffer, std::min(length, m_chunkSize - m_chunkDelivered), got);
    if (rc != DT_SUCCESS)
        return rc;
    received = got;
    m_chunkDelivered += got;
    m_state = StateInChunk;

    if (m_chunkDelivered == m_chunkSize)
    {
        // The CR LF that closes the chunk's data, also when its two bytes arrive apart.
        char tail[2];
        unsigned have = 0;
        // If the surplus ends between CR and LF, the first pass yields one byte and the second
        // takes the other from the session.
        while (have < 2)
        {
            unsigned n = 0;
            const dt_error tailRc = readBytes(tail + have, 2 - have, n);
            if (tailRc != DT_SUCCESS)
                return tailRc;
            have += n;
        }
        if (tail[0] != '\r' || tail[1] != '\n')
        {
            BM_LOG_ERROR("Chunk data is not followed by CR LF");
            return DT_ERR_HTTP_REFUSED;
        }
        m_state = StateChunkDone;
    }
    return DT_SUCCESS;
}

} // namespace bm_transfers
