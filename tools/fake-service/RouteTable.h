#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fake_service
{

struct ServiceRequest;
struct ServiceReply;

// The double's endpoints: method and path pattern to handler. A pattern is split at "/"; a segment
// written "{name}" matches any one segment, which the handler finds decoded in params[name]; an
// encoded "/" (%2F) inside an id therefore stays within its segment. Later additions win over earlier
// ones for the same request. m_mutex guards the list.
class RouteTable
{
public:
    using Handler = std::function<void(ServiceRequest&, ServiceReply&)>;

    void add(const std::string& method, const std::string& pattern, Handler handler);
    // Finds the handler for the request's method and path and fills request.params; null when none.
    Handler find(const std::string& method, const std::string& path, std::map<std::string, std::string>& params) const;
    // True when some route has that path for another method (the double then answers 405).
    bool hasPath(const std::string& path) const;
    // Every (method, pattern) served, in the order added, each once.
    std::vector<std::pair<std::string, std::string>> list() const;

private:
    struct Route
    {
        std::string method;
        std::string pattern;
        std::vector<std::string> segments;
        Handler handler;
    };
    static bool match(const Route& route, const std::vector<std::string>& segments,
                      std::map<std::string, std::string>& params);

    mutable std::mutex m_mutex;
    std::vector<Route> m_routes;
};

} // namespace fake_service
