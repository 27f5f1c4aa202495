#include "bm-mac/Bremmel-CEF/Bridge/messages/CMessageHandlerRegistry.h"

#include "bm-mac/Bremmel-CEF/Bridge/messages/CMessageHandlerDownloadManager.h"
#include "bm-mac/Bremmel-CEF/Bridge/messages/CMessageHandlerUploadManager.h"
#include "shims/cef/CefValues.h"

#include <utility>

namespace bremmel
{
namespace messages
{

CMessageHandlerRegistry* CMessageHandlerRegistry::getInstance()
{
    // Never destroyed: handlers released at process exit could reach managers already gone.
    static CMessageHandlerRegistry* const instance = new CMessageHandlerRegistry();
    return instance;
}

void CMessageHandlerRegistry::registerHandler(CefRefPtr<IMessageHandler> handler)
{
    if (handler)
        m_handlers.push_back(std::move(handler));
}

void CMessageHandlerRegistry::unregisterAll()
{
    // Moved out first: a handler's destructor then finds the registry already empty.
    HandlersList released;
    released.swap(m_handlers);
    released.clear();
}

bool CMessageHandlerRegistry::handle(CefRefPtr<CefProcessMessage> message)
{
    // A copy of the list: a handler may change the registry while it handles a message.
    const HandlersList handlers = m_handlers;
    for (const CefRefPtr<IMessageHandler>& handler : handlers)
    {
        if (handler->handle(message))
            return true;
    }
    return false;
}

void init()
{
    CMessageHandlerRegistry* registry = CMessageHandlerRegistry::getInstance();
    registry->registerHandler(new CMessageHandlerUploadManager());
    registry->registerHandler(new CMessageHandlerDownloadManager());
}

} // namespace messages
} // namespace bremmel
