#pragma once

#include <cstdint>

namespace bm_transfers
{

// The most a reply of the service may carry when it is read whole into memory (REST and helpdesk
// replies, download manifests): far above any real one, yet a broken or hostile peer cannot make the
// library hold more than this. A longer reply is one the library cannot use.
constexpr std::uint64_t kMaxServiceReplyBytes = 16 * 1024 * 1024;

} // namespace bm_transfers
