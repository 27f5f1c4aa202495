#pragma once

#include "bm-mac/Bremmel-CEF/Native/IWindow.h"

namespace macos_shim
{
class ContentView;
}

namespace bremmel
{

// Acts on the window that holds the view at the time of each call; nothing happens while the view
// has no window. Main thread only.
class CWindowMac : public IWindow
{
public:
    explicit CWindowMac(macos_shim::ContentView* view);

    void setPosition(int x, int y) override;
    void disableOsTabbing() override;

private:
    macos_shim::ContentView* m_view;
};

} // namespace bremmel
