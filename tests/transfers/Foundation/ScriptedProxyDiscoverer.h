#pragma once

#include "Porting/IProxyDiscoverer.h"
#include "Porting/ProxyConfig.h"

#include <Poco/Exception.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bremmel_test
{

// What the scripted discoverer answers, and what it was asked. Shared with the test, which keeps it
// after the retriever has taken ownership of the discoverer.
struct ProxyScript
{
    std::mutex mutex;
    bool found = true;
    std::string uri = "http://proxy.test:3128";
    // Set as the platform discoverer does for user information in the proxy's address.
    std::optional<std::string> userName;
    std::optional<std::string> password;
    bool throwOnce = false;
    // While true, discover() waits until it turns false.
    bool hold = false;
    bool holding = false;
    std::condition_variable changed;
    std::vector<std::string> askedUrls;

    void setHold(bool value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold = value;
        changed.notify_all();
    }
    size_t calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return askedUrls.size();
    }
};

class ScriptedProxyDiscoverer : public bm_transfers::IProxyDiscoverer
{
public:
    explicit ScriptedProxyDiscoverer(std::shared_ptr<ProxyScript> script) : m_script(std::move(script)) {}

    bool discover(const std::string& url, bm_transfers::ProxyConfig& config) override
    {
        std::unique_lock<std::mutex> lock(m_script->mutex);
        m_script->askedUrls.push_back(url);
        m_script->holding = true;
        m_script->changed.notify_all();
        m_script->changed.wait(lock, [this] { return !m_script->hold; });
        m_script->holding = false;
        if (m_script->throwOnce)
        {
            m_script->throwOnce = false;
            throw Poco::SyntaxException("not a proxy");
        }
        if (!m_script->found)
            return false;
        config.uri = Poco::URI(m_script->uri);
        if (m_script->userName)
            config.userName = *m_script->userName;
        if (m_script->password)
            config.password = *m_script->password;
        return true;
    }

private:
    std::shared_ptr<ProxyScript> m_script;
};

} // namespace bremmel_test
