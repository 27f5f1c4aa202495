/*
 * Decides which misbehaviour a request to the double gets and edits replies accordingly. Each call
 * to take() looks through the scripted entries first, using up their counts, and falls back to a
 * seeded pseudo-random storm when none matches. The entries, the storm and its counters share one
 * mutex. apply() is separate: it touches no shared state and works on a reply the route has
 * already filled in, changing JSON members by dotted path and then swapping in a raw body.
 */
#include "tools/fake-service/FaultScript.h"

#include "tools/fake-service/ServiceExchange.h"

#include <algorithm>

namespace fake_service
{

namespace
{

bool pathMatches(const std::string& pattern, const std::string& path)
{
    if (!pattern.empty() && pattern.back() == '*')
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

// "file.id" has its dot at 4, so it yields "file", then restarts at 5 and yields "id". Even an
// empty string yields one (empty) name, so callers may use back() without a check.
std::vector<std::string> splitDotted(const std::string& dotted)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t dot = dotted.find('.', start);
        names.push_back(dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            return names;
        start = dot + 1;
    }
}

// The object holding the last name of the path, or null when a step is missing.
Json::Value* parentOf(Json::Value& root, const std::vector<std::string>& names, bool create)
{
    Json::Value* node = &root;
    for (std::size_t i = 0; i + 1 < names.size(); ++i)
    {
        if (!node->isObject())
            return nullptr;
        // Non-const operator[] would insert a null member, so a removal has to stop here or it
        // would add the very steps it was looking for.
        if (!node->isMember(names[i]) && !create)
            return nullptr;
        node = &(*node)[names[i]];
        if (node->isNull() && create)
            *node = Json::Value(Json::objectValue);
    }
    // With create set, a null node can only be a null root and a one-name path; assigning a member
    // then turns it into an object.
    return node->isObject() || (create && node->isNull()) ? node : nullptr;
}

std::uint64_t mix(std::uint64_t x)
{
    // splitmix64's finaliser: every input bit reaches every output bit.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// 64-bit FNV-1a. The result depends on the text alone, which keeps a seeded storm repeatable
// between runs.
std::uint64_t fnv1a(const std::string& text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text)
        hash = (hash ^ c) * 0x100000001b3ULL;
    return hash;
}

} // namespace

void FaultScript::set(const std::string& method, const std::string& path, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_entries)
    {
        // Replacing in place keeps the entry's position, which matters because take() uses the
        // first match.
        if (entry.method == method && entry.path == path)
        {
            entry.fault = fault;
            return;
        }
    }
    m_entries.push_back(Entry{method, path, fault});
}

void FaultScript::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_storm = FaultStorm();
    m_stormCounts = FaultStormCounts();
    m_stormSeen.clear();
}

void FaultScript::setStorm(const FaultStorm& storm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_storm = storm;
    m_storm.percent = std::min(m_storm.percent, 100u);
    m_stormCounts = FaultStormCounts();
    m_stormSeen.clear();
}

FaultStormCounts FaultScript::stormCounts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stormCounts;
}

std::optional<Fault> FaultScript::stormFaultNoLock(const std::string& method, const std::string& path)
{
    if (m_storm.percent == 0)
        return std::nullopt;
    // This condition is true when the path is outside the storm; such requests are neither counted
    // nor advance a sequence.
    if (m_storm.paths.empty() ? path == "/health"
                              : std::none_of(m_storm.paths.begin(), m_storm.paths.end(),
                                             [&](const std::string& p) { return path.compare(0, p.size(), p) == 0; }))
        return std::nullopt;
    ++m_stormCounts.requests;
    const std::string key = method + " " + path;
    // Each method and path has its own counter, so requests to other paths cannot shift this one's
    // sequence of draws.
    const std::uint64_t draw = mix(mix(m_storm.seed ^ fnv1a(key)) + m_stormSeen[key]++);
    // The last two digits decide whether, the rest decide which. With percent 40, a draw of 1234
    // gives 34, a fault; 12 % 4 then picks kind 0, a drop, if all four kinds are on.
    if (draw % 100 >= m_storm.percent)
        return std::nullopt;
    std::vector<int> kinds;
    if (m_storm.drop)
        kinds.push_back(0);
    if (m_storm.error500)
        kinds.push_back(1);
    if (m_storm.stall)
        kinds.push_back(2);
    if (m_storm.truncate)
        kinds.push_back(3);
    if (kinds.empty())
        return std::nullopt;
    Fault fault;
    switch (kinds[(draw / 100) % kinds.size()])
    {
    case 0:
        fault.drop = true;
        ++m_stormCounts.drops;
        break;
    case 1:
        fault.status = 500;
        ++m_stormCounts.errors;
        break;
    case 2:
        fault.delayMs = m_storm.stallMs;
        ++m_stormCounts.stalls;
        break;
    default:
        fault.truncate = true;
        ++m_stormCounts.truncations;
        break;
    }
    return fault;
}

std::optional<Fault> FaultScript::take(const std::string& method, const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
    {
        if ((!it->method.empty() && it->method != method) || !pathMatches(it->path, path))
            continue;
        // Copied before the erase below, which invalidates the iterator. With times 2, the second
        // request brings the count to 0 and removes the entry; zero or negative counts are never
        // decremented.
        Fault fault = it->fault;
        if (it->fault.times > 0 && --it->fault.times == 0)
            m_entries.erase(it);
        return fault;
    }
    return stormFaultNoLock(method, path);
}

void FaultScript::apply(const Fault& fault, ServiceReply& reply)
{
    if (reply.isJson)
    {
        for (const auto& dotted : fault.removeMembers)
        {
            const auto names = splitDotted(dotted);
            if (Json::Value* parent = parentOf(reply.json, names, false))
                parent->removeMember(names.back());
        }
        for (const auto& member : fault.setMembers)
        {
            const auto names = splitDotted(member.first);
            if (Json::Value* parent = parentOf(reply.json, names, true))
                (*parent)[names.back()] = member.second;
        }
    }
    if (fault.body)
    {
        const std::string type = reply.contentType;
        reply.setBytes(reply.status, *fault.body, type);
    }
}

} // namespace fake_service
