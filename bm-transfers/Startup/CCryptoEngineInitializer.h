#pragma once

#include <memory>

namespace bm_transfers
{

class ICryptoInitializer;

// Keeps the platform's crypto engine prepared for the library's life; lives in a process-wide
// singleton and ends the engine when it goes.
class CCryptoEngineInitializer
{
public:
    CCryptoEngineInitializer();
    ~CCryptoEngineInitializer();
    CCryptoEngineInitializer(const CCryptoEngineInitializer&) = delete;
    CCryptoEngineInitializer& operator=(const CCryptoEngineInitializer&) = delete;

    void initialize();

private:
    std::unique_ptr<ICryptoInitializer> m_initializer;
};

} // namespace bm_transfers
