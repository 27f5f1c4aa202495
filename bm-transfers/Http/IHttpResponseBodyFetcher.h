#pragma once

#include "bm-transfers/Engine/DtError.h"

#include <cstdint>

namespace bm_transfers
{

// Reads the body of one response, portion by portion: a chunk of a chunked body, or the raw content.
class IHttpResponseBodyFetcher
{
public:
    enum DataType
    {
        DataTypeChunk = 1,
        DataTypeRawContent = 2
    };

    // A size of this value means the length is not known: the body ends when the peer closes.
    static constexpr std::uint64_t kUnknownSize = static_cast<std::uint64_t>(-1);

    // The size of the next portion (0 at the end of the body) and its kind.
    virtual dt_error getNextDataPortionSpec(std::uint64_t& size, DataType& type) = 0;
    // Body bytes of the current portion, at most length.
    virtual dt_error getResponseData(char* buffer, unsigned length, unsigned& received) = 0;
    virtual ~IHttpResponseBodyFetcher() = default;
};

} // namespace bm_transfers
