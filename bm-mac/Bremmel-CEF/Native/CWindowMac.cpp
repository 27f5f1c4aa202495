/*
 * Moves the window around a browser view and turns off its tabbing, looking the window up through
 * the view on each call.
 */
#include "bm-mac/Bremmel-CEF/Native/CWindowMac.h"

#include "shims/macos/ContentView.h"

namespace bremmel
{

IWindow* IWindow::create(void* view)
{
    // The view must really point to a ContentView: the cast from void* checks nothing.
    return new CWindowMac(static_cast<macos_shim::ContentView*>(view));
}

CWindowMac::CWindowMac(macos_shim::ContentView* view) : m_view(view) {}

void CWindowMac::setPosition(int x, int y)
{
    macos_shim::ContentWindow* window = m_view ? m_view->window() : nullptr;
    if (!window)
        return;
    macos_shim::FrameRect frame = window->frame();
    frame.x = x;
    frame.y = y;
    window->setFrame(frame, true);
}

void CWindowMac::disableOsTabbing()
{
    macos_shim::ContentWindow* window = m_view ? m_view->window() : nullptr;
    if (window && window->respondsToTabbingMode())
        window->setTabbingMode(macos_shim::ContentWindow::TabbingDisallowed);
}

} // namespace bremmel
