/*
 * Forwards view resizes and window moves to a handler as whole numbers. The constructor subscribes
 * to the view's frame changes and its window's moves at the default notification centre, and the
 * destructor cancels both. Events that arrive while no handler is set are dropped. View, window
 * and handler are held as raw pointers without ownership, so they must stay alive as long as
 * events can reach them here.
 */
#include "bm-mac/Bremmel-CEF/Native/CWindowEventCatcherMac.h"

#include "shims/macos/ContentView.h"
#include "shims/macos/NotificationCenter.h"

#include <cmath>
#include <limits>

namespace bremmel
{

namespace
{

// Truncated toward zero; a value outside int's range is held at its end, and one that is no number
// gives 0.
int toInt(double value)
{
    // NaN has to be caught first: it fails both comparisons below, and casting it to int is
    // undefined.
    if (std::isnan(value))
        return 0;
    // The limits are tested before the cast because casting a double outside int's range is
    // undefined. So 3e9 gives 2147483647, while -1.7 passes both tests and gives -1.
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

} // namespace

IWindowEventCatcher* IWindowEventCatcher::create(void* view)
{
    // The cast is unchecked, so the pointer must really be that of a ContentView, or null.
    return new CWindowEventCatcherMac(static_cast<macos_shim::ContentView*>(view));
}

CWindowEventCatcherMac::CWindowEventCatcherMac(macos_shim::ContentView* view) : m_view(view)
{
    // Without a view nothing is observed and both observer ids stay 0, which the destructor reads
    // as nothing to remove.
    if (!m_view)
        return;
    macos_shim::NotificationCenter& center = macos_shim::NotificationCenter::defaultCenter();
    // The callback captures this, so the observer must not outlast the object.
    m_frameObserver =
        center.addObserver(macos_shim::kViewFrameDidChangeNotification, m_view, [this](const void*) { resizeView(); });
    // A view that has no window yet gets resize events only, as the window is not looked up again
    // later.
    if (macos_shim::ContentWindow* window = m_view->window())
    {
        m_window = window;
        m_moveObserver =
            center.addObserver(macos_shim::kWindowDidMoveNotification, window, [this](const void*) { moveView(); });
    }
}

CWindowEventCatcherMac::~CWindowEventCatcherMac()
{
    macos_shim::NotificationCenter& center = macos_shim::NotificationCenter::defaultCenter();
    if (m_frameObserver)
        center.removeObserver(m_frameObserver);
    if (m_moveObserver)
        center.removeObserver(m_moveObserver);
}

void CWindowEventCatcherMac::setEventHandler(IEventHanlder* handler)
{
    m_handler = handler;
}

void CWindowEventCatcherMac::resizeView()
{
    if (!m_handler)
        return;
    const macos_shim::FrameRect& frame = m_view->frame();
    m_handler->onResize(toInt(frame.width), toInt(frame.height), false);
}

void CWindowEventCatcherMac::moveView()
{
    if (!m_handler)
        return;
    // The window observed is the one the view had when the catcher was made.
    const macos_shim::FrameRect& frame = m_window->frame();
    // The vertical position goes first: a window at x 100 and y 40 gives onMove(40, 100).
    m_handler->onMove(toInt(frame.y), toInt(frame.x));
}

} // namespace bremmel
