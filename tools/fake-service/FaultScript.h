#pragma once

#include <json/value.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fake_service
{

struct ServiceReply;

// What the double does wrong, on purpose, for requests to one path. Fields combine: a status replaces
// the route's answer (with the body given, or a generic error body); without a status the route
// answers and its JSON is then altered.
struct Fault
{
    std::optional<int> status;                                   // reply this status instead of the route's
    std::optional<std::string> body;                             // raw body in place of the reply's (not JSON, ...)
    std::vector<std::string> removeMembers;                      // dotted member paths, e.g. "file.id"
    std::vector<std::pair<std::string, Json::Value>> setMembers; // wrong type, wrong echo, ...
    unsigned delayMs = 0;                                        // wait before answering
    bool chunked = false;                                        // answer with chunked transfer encoding
    std::optional<std::size_t> closeAfterBytes;                  // close the connection after this many reply bytes
    int times = -1;                                              // how many requests it applies to; -1: every one
};

// The faults tests have set, by method and path. A path ending in "*" matches every path with that
// prefix; an empty method matches every method. The path is matched as sent, percent-encoded.
// m_mutex guards the list.
class FaultScript
{
public:
    void set(const std::string& method, const std::string& path, const Fault& fault);
    void clear();
    // The fault for this request, if any, counting it as used.
    std::optional<Fault> take(const std::string& method, const std::string& path);
    // Alters a route's reply by the fault's body and member changes.
    static void apply(const Fault& fault, ServiceReply& reply);

private:
    struct Entry
    {
        std::string method;
        std::string path;
        Fault fault;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace fake_service
