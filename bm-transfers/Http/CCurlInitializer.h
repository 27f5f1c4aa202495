#pragma once

namespace bm_transfers
{

// libcurl's process-wide set-up. The library start-up calls initialize() once through
// CSingleton<CCurlInitializer>; the global state is cleaned up only when the instance goes at process exit.
class CCurlInitializer
{
public:
    CCurlInitializer();
    ~CCurlInitializer();
    CCurlInitializer(const CCurlInitializer&) = delete;
    CCurlInitializer& operator=(const CCurlInitializer&) = delete;

    // Runs curl_global_init once; answers whether libcurl is ready.
    bool initialize();

private:
    bool m_initialized;
};

} // namespace bm_transfers
