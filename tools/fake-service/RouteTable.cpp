/*
 * Keeps the routes as patterns cut into segments and compares them with request paths cut the same
 * way. Splitting happens before decoding, in splitPath and then match, and that order keeps an
 * encoded slash within its segment.
 */
#include "tools/fake-service/RouteTable.h"

#include "tools/fake-service/PercentCoding.h"

#include <algorithm>

namespace fake_service
{

namespace
{

// One leading slash is skipped, but empty segments count: "/a/b" gives "a", "b", while "/a/" gives
// "a" and "", so a trailing slash makes a different path.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> segments;
    std::size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    while (start <= path.size())
    {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

} // namespace

void RouteTable::add(const std::string& method, const std::string& pattern, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes.push_back(Route{method, pattern, splitPath(pattern), std::move(handler)});
}

std::vector<std::pair<std::string, std::string>> RouteTable::list() const
{
    std::vector<std::pair<std::string, std::string>> routes;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& route : m_routes)
    {
        std::pair<std::string, std::string> entry(route.method, route.pattern);
        if (std::find(routes.begin(), routes.end(), entry) == routes.end())
            routes.push_back(std::move(entry));
    }
    return routes;
}

bool RouteTable::match(const Route& route, const std::vector<std::string>& segments,
                       std::map<std::string, std::string>& params)
{
    if (route.segments.size() != segments.size())
        return false;
    std::map<std::string, std::string> found;
    for (std::size_t i = 0; i < segments.size(); ++i)
    {
        const std::string& want = route.segments[i];
        // The size test leaves "{}" as literal text, since it has no name to store under.
        if (want.size() > 2 && want.front() == '{' && want.back() == '}')
        {
            // An empty segment never fills a placeholder, so an id cannot be empty.
            if (segments[i].empty())
                return false;
            found[want.substr(1, want.size() - 2)] = percentDecode(segments[i]);
        }
        else if (want != percentDecode(segments[i]))
        {
            return false;
        }
    }
    // Assigned only after a full match, so a route that fails halfway leaves the caller's params
    // unchanged.
    params = std::move(found);
    return true;
}

RouteTable::Handler RouteTable::find(const std::string& method, const std::string& path,
                                     std::map<std::string, std::string>& params) const
{
    const auto segments = splitPath(path);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searching from the back lets a later route override an earlier one. The handler is returned
    // as a copy, so it runs after the lock is released.
    for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it)
    {
        if (it->method == method && match(*it, segments, params))
            return it->handler;
    }
    return Handler();
}

bool RouteTable::hasPath(const std::string& path) const
{
    const auto segments = splitPath(path);
    std::map<std::string, std::string> unused;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& route : m_routes)
    {
        if (match(route, segments, unused))
            return true;
    }
    return false;
}

} // namespace fake_service
