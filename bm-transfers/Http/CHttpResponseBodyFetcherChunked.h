#pragma once

#include "bm-transfers/Http/CHttpResponseBodyFetcherBase.h"

#include <map>

namespace bm_transfers
{

// A body in chunked transfer coding, read chunk by chunk up to the last (size 0) chunk. Chunk
// extensions are skipped; a size that is no hexadecimal number, does not fit in 32 bits, or a line that
// does not end as it must is a malformed reply (12). Trailers after the last chunk are not read.
class CHttpResponseBodyFetcherChunked : public CHttpResponseBodyFetcherBase
{
public:
    enum ParserState
    {
        // Nothing read yet; a size line comes next.
        StateInitial = 0,
        // A size line with a non-zero size was read; no data of the chunk delivered.
        StateSizeRead = 1,
        // Part of the chunk's data delivered.
        StateInChunk = 2,
        // The chunk's data and the CR LF after it were consumed; a size line comes next.
        StateChunkDone = 3,
        // The size line of the last chunk was read.
        StateLastChunk = 4
    };

    CHttpResponseBodyFetcherChunked(CCurlSession& session, std::vector<char>& surplus);

    dt_error getResponseData(char* buffer, unsigned length, unsigned& received) override;

protected:
    dt_error getNextDataPortionSize(std::uint64_t& size) override;

    dt_error readChunkSizeFromStream(std::uint64_t& size);
    dt_error getLastChunkSize(std::uint64_t& size);
    dt_error getChunkSizeNoData(std::uint64_t& size);

private:
    typedef dt_error (CHttpResponseBodyFetcherChunked::*PortionGetFunc)(std::uint64_t&);
    static std::map<ParserState, PortionGetFunc> initStateToPortionGetFuncMap();
    static const std::map<ParserState, PortionGetFunc> m_stateToPortionGetFuncMap;

    std::uint32_t m_chunkSize;
    std::uint32_t m_chunkDelivered;
    ParserState m_state;
};

} // namespace bm_transfers
