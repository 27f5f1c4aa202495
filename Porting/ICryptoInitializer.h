#pragma once

namespace bm_transfers
{

// Prepares and ends the platform's crypto engine around the library's life. The owner calls init()
// at start, uninit() at the end, and then deletes the object.
class ICryptoInitializer
{
public:
    virtual ~ICryptoInitializer() = default;

    virtual void init() = 0;
    virtual void uninit() = 0;

    // A new platform object; the caller owns it.
    static ICryptoInitializer* create();
};

} // namespace bm_transfers
