#pragma once

#include "shims/cef/CefRefPtr.h"

class CefProcessMessage;

namespace bremmel
{

struct BridgeGlobalObjects;

namespace messages
{

// A receiver of the process messages the browser client gets, counted as the browser framework counts
// its objects.
class IMessageHandler : public CefBaseRefCounted
{
public:
    ~IMessageHandler() override = default;
    // True when the handler took the message; the client then passes it on no further.
    virtual bool handle(CefRefPtr<CefProcessMessage> message) = 0;
    // Called once the main browser exists, with what the browser client shares.
    virtual void setGlobalObjects(BridgeGlobalObjects& objects) = 0;
};

} // namespace messages
} // namespace bremmel
