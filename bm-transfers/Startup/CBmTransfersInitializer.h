#pragma once

namespace bm_transfers
{

// Starts the transfer library once before any manager is made, and stops it once after the last
// manager is gone. Both run on the application's main thread.
class CBmTransfersInitializer
{
public:
    // Starts the platform library, the store, the crypto engine, a warm-up of the proxy cache and
    // libcurl. False when the platform library, the store or libcurl could not be started; the
    // steps after a failed store still run, so the application can go on without it.
    static bool initialize();
    // Waits for the proxy warm-up, then closes the store, the sleep notifier, the log and the
    // platform library. The log is made again by the lines written afterwards.
    static void unitialize();
};

} // namespace bm_transfers
