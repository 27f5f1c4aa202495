#pragma once

#include "bm-mac/Bremmel-CEF/Bridge/messages/IMessageHandler.h"

#include <map>
#include <string>

class CefListValue;

namespace bremmel
{
namespace messages
{

// A process-message handler with a table from message name to member function; a message whose name
// is in the table runs its member with the message's argument list, any other is left to the next
// handler. UI thread only; nothing here is locked.
class CMessageHandlerBase : public IMessageHandler
{
public:
    using MessageHandler = void (CMessageHandlerBase::*)(CefRefPtr<CefListValue> arguments);

    CMessageHandlerBase();
    ~CMessageHandlerBase() override;

    bool handle(CefRefPtr<CefProcessMessage> message) override;
    void setGlobalObjects(BridgeGlobalObjects& objects) override {}

    // Stores or replaces the member under `name`; a derived handler passes its own member, cast to
    // MessageHandler.
    void registerMessageHandler(const std::string& name, MessageHandler handler);

private:
    std::map<std::string, MessageHandler> m_handlers;
    IMPLEMENT_REFCOUNTING(CMessageHandlerBase);
};

} // namespace messages
} // namespace bremmel
