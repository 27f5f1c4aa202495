#pragma once

#include "bm-transfers/Engine/DtError.h"

#include <cstdint>

namespace bm_transfers
{

// A small helper over a socket descriptor it does not own: waits until the socket can be written or
// read.
class CRawSocket
{
public:
    enum SocketAvailabilityType
    {
        AvailableForWrite = 0,
        AvailableForRead = 1
    };

    enum SocketOption
    {
        OptionNone = 0
    };

    explicit CRawSocket(int socket) : m_socket(socket) {}

    // 0 when ready within the time, 2 on time-out or failure, 1 for an unknown kind (no wait). The
    // descriptor is always watched for exceptional conditions too.
    dt_error waitAvailable(SocketAvailabilityType kind, std::uint64_t timeoutMs);
    // No option is supported; answers 0.
    dt_error setOption(SocketOption option, std::uint32_t value);

private:
    int m_socket;
};

} // namespace bm_transfers
