#pragma once

namespace macos_shim
{

// A rectangle in screen points: origin at the bottom left, as the system measures windows.
struct FrameRect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The window that holds the browser's view. Moving it posts kWindowDidMoveNotification with the
// window as sender. Main thread only.
class ContentWindow
{
public:
    // Tabbing modes as the system numbers them.
    enum TabbingMode
    {
        TabbingAutomatic = 0,
        TabbingPreferred = 1,
        TabbingDisallowed = 2
    };

    // `knowsTabbing` is false for systems older than window tabbing.
    explicit ContentWindow(const FrameRect& frame, bool knowsTabbing = true);

    const FrameRect& frame() const { return m_frame; }
    // Moves and sizes the window; `display` redraws it. Posts the move notification when the origin
    // changed.
    void setFrame(const FrameRect& frame, bool display);
    // Whether the last setFrame asked for a redraw.
    bool displayedOnLastFrame() const { return m_displayed; }

    bool respondsToTabbingMode() const { return m_knowsTabbing; }
    int tabbingMode() const { return m_tabbingMode; }
    void setTabbingMode(int mode) { m_tabbingMode = mode; }

private:
    FrameRect m_frame;
    bool m_knowsTabbing;
    bool m_displayed = false;
    int m_tabbingMode = TabbingAutomatic;
};

// The browser's view inside its window. A frame change posts kViewFrameDidChangeNotification with the
// view as sender. Main thread only; the window must outlive the view.
class ContentView
{
public:
    ContentView(const FrameRect& frame, ContentWindow* window);

    const FrameRect& frame() const { return m_frame; }
    void setFrame(const FrameRect& frame);
    ContentWindow* window() const { return m_window; }

private:
    FrameRect m_frame;
    ContentWindow* m_window;
};

} // namespace macos_shim
