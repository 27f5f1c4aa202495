#pragma once

#include <cstdint>

namespace bm_transfers
{

// The library's result code: 0 is success. Where a code has a narrower meaning at one place, that
// place says so.
using dt_error = std::uint32_t;

constexpr dt_error DT_SUCCESS = 0;
// A request that cannot be formed (nothing is sent), or a download channel without a usable parent.
constexpr dt_error DT_ERR_BAD_REQUEST = 1;
constexpr dt_error DT_ERR_FAILED = 2;
// No REST base address, or no connection.
constexpr dt_error DT_ERR_NO_CONNECTION = 4;
// Nothing to do; also a data pump ended because its channel was canceled, or a redirected download.
constexpr dt_error DT_ERR_NOTHING_TO_DO = 6;
constexpr dt_error DT_ERR_CANCELED = DT_ERR_NOTHING_TO_DO;
constexpr dt_error DT_ERR_PAUSED = 7;
// A data pump ended because its channel was stopped, or a download URL was refused with HTTP 403.
constexpr dt_error DT_ERR_STOPPED = 8;
constexpr dt_error DT_ERR_LOCAL_FILE = 9;
// The local file's size differs from the size recorded when it was queued.
constexpr dt_error DT_ERR_FILE_CHANGED = 10;
// The service no longer accepts the file; it leaves the queue.
constexpr dt_error DT_ERR_FILE_NOT_ACCEPTED = 11;
// HTTP 400 to 499, or a reply the library cannot use.
constexpr dt_error DT_ERR_HTTP_REFUSED = 12;
// The peer's interim response was not the one expected.
constexpr dt_error DT_ERR_UNEXPECTED_INTERIM = 13;
// Socket send or receive error, or a rejected upload.
constexpr dt_error DT_ERR_SOCKET = 14;
constexpr dt_error DT_ERR_TIMEOUT = 15;
constexpr dt_error DT_ERR_CONNECTION_CLOSED = 16;
// A download channel has no URL and obtained none.
constexpr dt_error DT_ERR_NO_DOWNLOAD_URL = 17;
constexpr dt_error DT_ERR_CHUNKED_BODY_FINISHED = 18;

} // namespace bm_transfers
