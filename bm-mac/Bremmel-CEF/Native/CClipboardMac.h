#pragma once

#include "bm-mac/Bremmel-CEF/Native/IClipboard.h"

#include <memory>

namespace macos_shim
{
class Pasteboard;
}

namespace bremmel
{

// The general clipboard pasteboard, opened once; without it every put fails.
class CClipboardMac : public IClipboard
{
public:
    CClipboardMac();
    ~CClipboardMac() override;

    bool putPlainText(const std::string& text) override;

private:
    std::shared_ptr<macos_shim::Pasteboard> m_pasteboard;
};

} // namespace bremmel
