/*
 * Dispatches a process message by name through a map of member pointers that
 * registerMessageHandler fills; handle answers false for a message it does not run.
 */
#include "bm-mac/Bremmel-CEF/Bridge/messages/CMessageHandlerBase.h"

#include "shims/cef/CefValues.h"

namespace bremmel
{
namespace messages
{

CMessageHandlerBase::CMessageHandlerBase() = default;

CMessageHandlerBase::~CMessageHandlerBase() = default;

bool CMessageHandlerBase::handle(CefRefPtr<CefProcessMessage> message)
{
    if (!message)
        return false;
    const auto it = m_handlers.find(message->GetName().ToString());
    // A name stored with a null member counts as unregistered, since calling through a null member
    // pointer is undefined.
    if (it == m_handlers.end() || !it->second)
        return false;
    (this->*(it->second))(message->GetArgumentList());
    return true;
}

void CMessageHandlerBase::registerMessageHandler(const std::string& name, MessageHandler handler)
{
    m_handlers[name] = handler;
}

} // namespace messages
} // namespace bremmel
