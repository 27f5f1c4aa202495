#pragma once

#include "bm-mac/Bremmel-CEF/Bridge/FeatureInterfaceId.h"
#include "shims/cef/CefMessageRouter.h"

#include <Poco/Any.h>

namespace bremmel
{

struct BridgeGlobalObjects;

// The native side of one JavaScript bridge: the router hands it the bridge's queries.
class IQueryHandler : public CefMessageRouterBrowserSide::Handler
{
public:
    ~IQueryHandler() override = default;
    // Called once the bridge's router exists, with what the browser client shares.
    virtual void SetGlobalObjects(BridgeGlobalObjects& objects) = 0;
    // A pointer of the feature's interface type into this handler, or an empty Any.
    virtual Poco::Any GetFeatureIface(FeatureInterfaceId id) = 0;
};

} // namespace bremmel
