#pragma once

#include "bm-mac/Bremmel-CEF/Bridge/IQueryHandler.h"

#include <Poco/SharedPtr.h>

#include <map>
#include <string>

namespace bremmel
{

// The process's bridge handlers by bridge name. It owns them; in a renderer the names come with empty
// handlers. UI thread only, no lock.
class CQueryHandlersRegistry
{
public:
    using HandlersMap = std::map<std::string, Poco::SharedPtr<IQueryHandler>>;

    static CQueryHandlersRegistry* getInstance();

    // Takes ownership and replaces an entry of that name (its old handler is let go); null stores an
    // empty entry. A handler already owned under another name is shared, never owned twice.
    void registerHandler(const std::string& name, IQueryHandler* handler);
    // Empties the registry; handlers that nothing else holds are destroyed.
    void unregisterAll();
    HandlersMap& getHandlers() { return m_handlers; }
    // The registry's own shared pointer to `handler` (the last in name order), or an empty one.
    Poco::SharedPtr<IQueryHandler> getQueryHandlerSafePtr(IQueryHandler* handler);

private:
    HandlersMap m_handlers;
};

} // namespace bremmel
