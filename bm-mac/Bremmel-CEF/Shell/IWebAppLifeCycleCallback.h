#pragma once

#include "shims/cef/CefRefPtr.h"

namespace bremmel
{

// The web application's own life cycle as the page reports it through the native-app bridge.
class IWebAppLifeCycleCallback : public CefBaseRefCounted
{
public:
    // The page reported that it is ready ("onAppReady").
    virtual void onStartup() = 0;
    // The page asked to quit ("onAppExit").
    virtual void onShutdown() = 0;
};

} // namespace bremmel
