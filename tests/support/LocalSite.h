#pragma once

#include <Poco/Net/HTTPServer.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace bremmel_test
{

// A small web site on 127.0.0.1 for browser tests: fixed pages by path, one of them behind Basic
// authentication ("user:secret"), and the paths asked for, in order. Paths starting with "/report"
// and the favicon answer an empty page; others that have no page answer 404.
class LocalSite
{
public:
    LocalSite();
    ~LocalSite();

    // "http://127.0.0.1:<port>"
    std::string origin() const;
    void page(const std::string& path, const std::string& html);
    void protectedPage(const std::string& path);
    std::vector<std::string> requested() const;
    bool wasRequested(const std::string& path) const;

private:
    class Handler;
    class Factory;

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_pages;
    std::vector<std::string> m_requested;
    std::string m_protected;
    Poco::Net::HTTPServer m_server;
};

} // namespace bremmel_test
