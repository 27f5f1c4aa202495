/*
 * Creates the platform's crypto initializer on construction, starts it on request and ends it on
 * destruction, skipping both steps when the platform gave none.
 */
#include "bm-transfers/Startup/CCryptoEngineInitializer.h"

#include "Porting/ICryptoInitializer.h"

namespace bm_transfers
{

CCryptoEngineInitializer::CCryptoEngineInitializer() : m_initializer(ICryptoInitializer::create()) {}

CCryptoEngineInitializer::~CCryptoEngineInitializer()
{
    if (m_initializer)
        m_initializer->uninit();
}

void CCryptoEngineInitializer::initialize()
{
    if (m_initializer)
        m_initializer->init();
}

} // namespace bm_transfers
