/*
 * Answers HTTP requests from a table of pages that a test can fill while the server is already
 * running. The Factory makes a new Handler for each request, and both work on the LocalSite
 * through a reference. Its mutex guards the pages, the protected path and the request log, which
 * server threads write and the test thread reads.
 */
#include "tests/support/LocalSite.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>

namespace bremmel_test
{

class LocalSite::Handler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit Handler(LocalSite& site) : m_site(site) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        const std::string path = request.getURI();
        std::string body = "<html><body></body></html>";
        Poco::Net::HTTPResponse::HTTPStatus status = Poco::Net::HTTPResponse::HTTP_OK;
        {
            // The page is copied into body under the lock, and the lock is released before
            // sending, so a slow client does not block other requests or the test's calls.
            std::lock_guard<std::mutex> lock(m_site.m_mutex);
            m_site.m_requested.push_back(path);
            const auto it = m_site.m_pages.find(path);
            // The key is the raw request URI: "/a?x=1" does not find a page stored as "/a".
            if (it != m_site.m_pages.end())
                body = it->second;
            else if (path != "/favicon.ico" && path.compare(0, 7, "/report") != 0)
                status = Poco::Net::HTTPResponse::HTTP_NOT_FOUND;
            // Basic dXNlcjpzZWNyZXQ= is "user:secret".
            if (path == m_site.m_protected && request.get("Authorization", "") != "Basic dXNlcjpzZWNyZXQ=")
            {
                // This overrides the outcome above, so a protected path that has no page answers
                // 401 without the credentials and 404 with them.
                status = Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED;
                response.set("WWW-Authenticate", "Basic realm=\"Files\"");
                body = "<html><body>locked</body></html>";
            }
        }
        response.setStatus(status);
        response.setContentType("text/html; charset=utf-8");
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send() << body;
    }

private:
    LocalSite& m_site;
};

class LocalSite::Factory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit Factory(LocalSite& site) : m_site(site) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new Handler(m_site);
    }

private:
    LocalSite& m_site;
};

// Port 0 lets the system pick a free port. m_server is the last member, so the mutex and the
// tables exist before it can serve anything.
LocalSite::LocalSite()
    : m_server(new Factory(*this), Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0)),
               new Poco::Net::HTTPServerParams())
{
    m_server.start();
}

LocalSite::~LocalSite()
{
    m_server.stopAll(true);
}

std::string LocalSite::origin() const
{
    return "http://127.0.0.1:" + std::to_string(m_server.port());
}

void LocalSite::page(const std::string& path, const std::string& html)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pages[path] = html;
}

void LocalSite::protectedPage(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protected = path;
}

std::vector<std::string> LocalSite::requested() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requested;
}

bool LocalSite::wasRequested(const std::string& path) const
{
    // requested() returns a copy, so the search runs without holding the lock.
    for (const std::string& p : requested())
        if (p == path)
            return true;
    return false;
}

} // namespace bremmel_test
