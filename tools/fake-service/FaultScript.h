#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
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
    bool drop = false;     // close the connection without an answer; the route does not run
    bool truncate = false; // the route runs; its reply is cut off half-way through the body
    int times = -1;        // how many requests it applies to; -1: every one
};

// Faults on a share of the requests, as an unreliable network or service would give them. Which
// request gets which fault follows from the seed, the method, the path and how many requests of that
// method and path came before, so one seed gives the same storm however the paths interleave.
struct FaultStorm
{
    std::uint64_t seed = 1;
    unsigned percent = 0; // share of the requests that get a fault, 0 to 100
    bool drop = true;     // close the connection without an answer
    bool error500 = true; // answer 500
    bool stall = true;    // answer after stallMs
    bool truncate = true; // cut the reply off half-way through its body
    unsigned stallMs = 2000;
    std::vector<std::string> paths; // path prefixes it applies to; empty: every path but "/health"
};

// What a storm has done so far.
struct FaultStormCounts
{
    std::uint64_t requests = 0; // requests it was asked about
    std::uint64_t drops = 0;
    std::uint64_t errors = 0;
    std::uint64_t stalls = 0;
    std::uint64_t truncations = 0;
};

// The faults tests have set, by method and path. A path ending in "*" matches every path with that
// prefix; an empty method matches every method. The path is matched as sent, percent-encoded. A scripted
// fault takes precedence over the storm. m_mutex guards the list, the storm and its counters.
class FaultScript
{
public:
    void set(const std::string& method, const std::string& path, const Fault& fault);
    // Clears the scripted faults and the storm.
    void clear();
    // Starts (or, with percent 0, ends) a storm; its counts start from zero.
    void setStorm(const FaultStorm& storm);
    FaultStormCounts stormCounts();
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
    std::optional<Fault> stormFaultNoLock(const std::string& method, const std::string& path);

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    FaultStorm m_storm;
    FaultStormCounts m_stormCounts;
    std::map<std::string, std::uint64_t> m_stormSeen; // "METHOD path" -> requests so far
};

} // namespace fake_service
