#pragma once

#include <Poco/BasicEvent.h>

#include <string>

namespace bm_transfers
{

// Answers, asynchronously, whether a host can be reached. Subscribers hear true when it can.
class IReachabilityChecker
{
public:
    // Starts the check. A host reachable at once is answered with one true on a pool thread;
    // otherwise each later change is answered on the run loop of the calling thread; when the
    // check cannot be started the subscribers hear false at once, on the calling thread.
    virtual void initiateAsyncCheck() = 0;
    virtual ~IReachabilityChecker() = default;

    Poco::BasicEvent<const bool> reachabilityEvent;

    // A new platform checker for `host`, owned by the caller. Throws
    // CReachabilityCheckerMac::CReachabilityCreationFailure when the system cannot take the name.
    static IReachabilityChecker* create(const std::string& host);
};

} // namespace bm_transfers
