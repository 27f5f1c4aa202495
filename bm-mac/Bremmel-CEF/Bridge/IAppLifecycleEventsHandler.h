#pragma once

namespace bremmel
{

// Feature 2 of a query handler: started once the page reports it is ready, shut down when the main
// browser closes. The handler's owner deletes it, never through this interface.
class IAppLifecycleEventsHandler
{
public:
    virtual void startup() = 0;
    virtual void shutdown() = 0;

protected:
    ~IAppLifecycleEventsHandler() = default;
};

} // namespace bremmel
