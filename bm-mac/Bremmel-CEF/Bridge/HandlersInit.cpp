/*
 * Holds the table of page bridges and enters each one in the handler registry. The list of names
 * and the registration loop both read that table, so adding a row is enough to extend both.
 */
#include "bm-mac/Bremmel-CEF/Bridge/HandlersInit.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlerBase.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlerProgressBar.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlersRegistry.h"

#include <exception>
#include <functional>
#include <memory>

namespace bremmel
{
namespace HandlersInit
{

namespace
{

// One row of the table: the bridge's name and a factory, which runs only when handlers are wanted.
struct Bridge
{
    const char* name;
    std::function<IQueryHandler*()> create;
};

// Until each bridge has its own handler class, a bridge answers "supportedMethods" only.
IQueryHandler* makeBaseHandler()
{
    return new CQueryHandlerBase();
}

const std::vector<Bridge>& bridges()
{
    // Built on the first call and kept for the life of the process; row order is registration
    // order.
    static const std::vector<Bridge> table = {
        {"nativeAppBridge_IPC", makeBaseHandler},
        {"uploadManagerBridge_IPC", makeBaseHandler},
        {"downloadManagerBridge_IPC", makeBaseHandler},
        {"fileHandleChooserBridge_IPC", makeBaseHandler},
        {"eventNotificationBridge_IPC", makeBaseHandler},
        {"addressBookSearchManagerBridge_IPC", makeBaseHandler},
        {"dockProgressBarBridge_IPC", []() -> IQueryHandler* { return new CQueryHandlerProgressBar(); }},
    };
    return table;
}

} // namespace

const std::vector<std::string>& bridgeNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const Bridge& bridge : bridges())
            all.push_back(bridge.name);
        return all;
    }();
    return names;
}

void init(bool create)
{
    for (const Bridge& bridge : bridges())
    {
        const std::string name = bridge.name;
        BM_APP_LOG_INFO("Registering query handler for name " << name);
        // The try block sits inside the loop, so a handler that throws costs only its own bridge
        // and the rest are still registered.
        try
        {
            // With create false the factory isn't called and the null pointer makes the registry
            // store an empty entry under the name.
            std::unique_ptr<IQueryHandler> handler(create ? bridge.create() : nullptr);
            CQueryHandlersRegistry::getInstance()->registerHandler(name, handler.get());
            handler.release();
        }
        catch (const std::exception& e)
        {
            BM_APP_LOG_ERROR("Query handler for name " << name << " is not registered due to exception: " << e.what());
        }
    }
}

} // namespace HandlersInit
} // namespace bremmel
