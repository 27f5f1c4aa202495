/*
 * Keeps bridge handlers in a map of shared pointers, reached through one process-wide instance.
 * Handlers come in as raw pointers, and registration looks for an existing owner before creating
 * one.
 */
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlersRegistry.h"

#include "bm-transfers/Foundation/CSingleton.h"

namespace bremmel
{

CQueryHandlersRegistry* CQueryHandlersRegistry::getInstance()
{
    return bm_transfers::CSingleton<CQueryHandlersRegistry>::getInstance();
}

void CQueryHandlersRegistry::registerHandler(const std::string& name, IQueryHandler* handler)
{
    // A second SharedPtr made from the same raw pointer would count separately and delete the
    // handler twice, so an existing owner is reused.
    Poco::SharedPtr<IQueryHandler> owned = getQueryHandlerSafePtr(handler);
    if (handler && owned.isNull())
        owned = Poco::SharedPtr<IQueryHandler>(handler);
    // The old handler goes after the map holds the new one: its destructor may look at the registry.
    Poco::SharedPtr<IQueryHandler> old = m_handlers[name];
    m_handlers[name] = owned;
    old.reset();
}

void CQueryHandlersRegistry::unregisterAll()
{
    // The map is emptied by the swap before any handler dies, so a destructor that looks at the
    // registry finds no entries.
    HandlersMap handlers;
    handlers.swap(m_handlers);
    handlers.clear();
}

Poco::SharedPtr<IQueryHandler> CQueryHandlersRegistry::getQueryHandlerSafePtr(IQueryHandler* handler)
{
    Poco::SharedPtr<IQueryHandler> found;
    if (!handler)
        return found;
    for (const auto& entry : m_handlers)
        if (entry.second.get() == handler)
            found = entry.second;
    return found;
}

} // namespace bremmel
