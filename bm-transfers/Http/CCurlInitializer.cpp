/*
 * Pairs curl_global_init with curl_global_cleanup through one flag, set only on success: a failed
 * initialize is tried again on the next call, and the destructor cleans up only what was set up.
 */
#include "bm-transfers/Http/CCurlInitializer.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <curl/curl.h>

namespace bm_transfers
{

CCurlInitializer::CCurlInitializer() : m_initialized(false) {}

CCurlInitializer::~CCurlInitializer()
{
    if (m_initialized)
        curl_global_cleanup();
}

bool CCurlInitializer::initialize()
{
    if (!m_initialized)
    {
        const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
        if (code == CURLE_OK)
            m_initialized = true;
        else
            BM_LOG_ERROR("Libcurl initialization failure, libcurl error code" << static_cast<int>(code));
    }
    return m_initialized;
}

} // namespace bm_transfers
