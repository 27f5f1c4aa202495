#pragma once

namespace bremmel
{

// The browser's window: its position and the system's window tabbing.
class IWindow
{
public:
    virtual ~IWindow() = default;

    // Moves the window's origin to (x, y), keeping its size, and redraws it.
    virtual void setPosition(int x, int y) = 0;
    // Keeps the system from grouping the window into tabs, where the system knows tabbing.
    virtual void disableOsTabbing() = 0;

    // The window that holds the browser's view; the caller owns the answer.
    static IWindow* create(void* view);
};

} // namespace bremmel
