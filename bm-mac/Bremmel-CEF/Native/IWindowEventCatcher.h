#pragma once

namespace bremmel
{

// Reports the browser window's moves and its view's size changes.
class IWindowEventCatcher
{
public:
    // Implemented by the browser client, which stores the window's geometry.
    class IEventHanlder
    {
    public:
        virtual ~IEventHanlder() = default;
        // The view's new size in points, truncated toward zero.
        virtual void onResize(int width, int height, bool maximized) = 0;
        // The window's new origin: y first, then x, truncated toward zero.
        virtual void onMove(int y, int x) = 0;
    };

    virtual ~IWindowEventCatcher() = default;

    // Replaces the handler (not owned; null drops the events). The handler must outlive the catcher
    // or be replaced before it goes.
    virtual void setEventHandler(IEventHanlder* handler) = 0;

    // A catcher for the browser's view and the window that holds it now; the caller owns it.
    static IWindowEventCatcher* create(void* view);
};

} // namespace bremmel
