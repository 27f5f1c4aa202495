#pragma once

#include "bm-mac/Bremmel-CEF/Bridge/messages/IMessageHandler.h"

#include <list>

namespace bremmel
{
namespace messages
{

// The process's message handlers, in registration order. The browser client offers every process
// message here before its message routers see it. UI thread only, no lock.
class CMessageHandlerRegistry
{
public:
    using HandlersList = std::list<CefRefPtr<IMessageHandler>>;

    static CMessageHandlerRegistry* getInstance();

    // Appends the handler, holding a reference to it; null is ignored.
    void registerHandler(CefRefPtr<IMessageHandler> handler);
    // Releases and removes every handler.
    void unregisterAll();
    HandlersList& getAllHandlers() { return m_handlers; }
    // Offers the message to each handler in order; true at the first that takes it.
    bool handle(CefRefPtr<CefProcessMessage> message);

private:
    HandlersList m_handlers;
};

// Registers the upload and then the download handler.
void init();

} // namespace messages
} // namespace bremmel
