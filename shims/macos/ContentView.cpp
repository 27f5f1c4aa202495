/*
 * Stores window and view frames and announces changes through the default NotificationCenter.
 */
#include "shims/macos/ContentView.h"

#include "shims/macos/NotificationCenter.h"

namespace macos_shim
{

ContentWindow::ContentWindow(const FrameRect& frame, bool knowsTabbing) : m_frame(frame), m_knowsTabbing(knowsTabbing)
{}

void ContentWindow::setFrame(const FrameRect& frame, bool display)
{
    // Compared before m_frame is overwritten. A change of size alone posts nothing.
    const bool moved = frame.x != m_frame.x || frame.y != m_frame.y;
    m_frame = frame;
    m_displayed = display;
    if (moved)
        NotificationCenter::defaultCenter().post(kWindowDidMoveNotification, this);
}

ContentView::ContentView(const FrameRect& frame, ContentWindow* window) : m_frame(frame), m_window(window) {}

void ContentView::setFrame(const FrameRect& frame)
{
    m_frame = frame;
    // Posted even for an equal frame, and after the store, so observers read the new one.
    NotificationCenter::defaultCenter().post(kViewFrameDidChangeNotification, this);
}

} // namespace macos_shim
