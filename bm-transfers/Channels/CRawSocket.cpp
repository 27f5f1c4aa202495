/*
 * Waits on one descriptor with select(), after checking that it fits into a descriptor set.
 */
#include "bm-transfers/Channels/CRawSocket.h"

#include <sys/select.h>

namespace bm_transfers
{

dt_error CRawSocket::waitAvailable(SocketAvailabilityType kind, std::uint64_t timeoutMs)
{
    if (kind != AvailableForWrite && kind != AvailableForRead)
        return DT_ERR_BAD_REQUEST;
    // select() cannot watch descriptors at or beyond FD_SETSIZE; writing past the set would corrupt memory.
    if (m_socket < 0 || m_socket >= FD_SETSIZE)
        return DT_ERR_FAILED;

    fd_set readSet;
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    FD_SET(m_socket, &exceptSet);
    if (kind == AvailableForWrite)
        FD_SET(m_socket, &writeSet);
    else
        FD_SET(m_socket, &readSet);

    timeval timeout;
    timeout.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    // The time is split into seconds and microseconds: 1500 ms become 1 s and 500000 us.
    timeout.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    const int rc = ::select(m_socket + 1, &readSet, &writeSet, &exceptSet, &timeout);
    // An exceptional condition also makes the count positive, so success can mean that the next
    // read or write fails. A wait interrupted by a signal answers as a failure.
    return rc > 0 ? DT_SUCCESS : DT_ERR_FAILED;
}

dt_error CRawSocket::setOption(SocketOption, std::uint32_t)
{
    return DT_SUCCESS;
}

} // namespace bm_transfers
