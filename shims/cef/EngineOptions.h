#pragma once

#include <string>

namespace cef_shim
{

// Which browser engine CefInitialize starts, and how. The application sets it from its own settings
// before CefInitialize; unit tests keep the in-process engine.
struct EngineOptions
{
    enum class Kind
    {
        InProcess,
        Chromium,
    };
    Kind kind = Kind::InProcess;
    // The Chromium program: a path, or a name looked up on PATH.
    std::string chromiumPath = "chromium";
    // Without a window (tests); otherwise each browser is a window of its own.
    bool headless = true;
    // How long Chromium may take to answer one command before it counts as hung.
    int replyTimeoutMs = 30000;
    // How long Chromium may take to quit before it is killed.
    int quitTimeoutMs = 5000;
};

void setEngineOptions(const EngineOptions& options);
EngineOptions engineOptions();

} // namespace cef_shim
