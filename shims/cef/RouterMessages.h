#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The process messages of the message router, named after the router's query function so that routers
// sharing a cancel function never take each other's messages. An engine whose page runs elsewhere (and
// has no renderer-side router in this process) turns the page's calls into these messages and the
// answers back into calls of the page's callbacks.
namespace cef_shim
{
namespace router_messages
{

// Renderer to browser: a query. Its answer, browser to renderer, has the same name.
inline std::string queryName(const std::string& queryFunction)
{
    return queryFunction + "Msg";
}
// Renderer to browser: the page cancelled a query.
inline std::string cancelName(const std::string& queryFunction)
{
    return queryFunction + "CancelMsg";
}

// Arguments of a query (integers but the request and the frame id, which is text: ids are 64-bit).
const std::size_t kContextId = 0;
const std::size_t kRequestId = 1;
const std::size_t kRequest = 2;
const std::size_t kPersistent = 3;
const std::size_t kFrameId = 4;
// Arguments of an answer (context and request id as above).
const std::size_t kSuccess = 2;
const std::size_t kResponse = 3;
const std::size_t kErrorCode = 4;
const std::size_t kErrorMessage = 5;

// The (query, cancel) function names of every router made in this process so far, in the order first
// made: what an engine that plays the renderer itself puts on the page's window object.
std::vector<std::pair<std::string, std::string>> knownFunctions();

} // namespace router_messages
} // namespace cef_shim
