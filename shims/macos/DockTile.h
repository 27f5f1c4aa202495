#pragma once

#include "shims/macos/Graphics.h"

#include <memory>
#include <vector>

namespace macos_shim
{

class View;

// The application's tile in the Dock. Without a content view the Dock shows the plain application
// icon; with one, display() draws that view. Each display() is recorded so tests can read back
// what the tile shows.
class DockTile
{
public:
    // What one display() drew.
    struct Drawing
    {
        // No content view: the Dock showed the plain icon.
        bool plainIcon = true;
        std::vector<DrawOp> ops;
    };

    DockTile();
    DockTile(const DockTile&) = delete;
    DockTile& operator=(const DockTile&) = delete;

    // The tile's size in points.
    double width() const;
    double height() const;

    // A null view shows the plain icon again. Does not redraw.
    void setContentView(const std::shared_ptr<View>& view);
    const std::shared_ptr<View>& contentView() const;
    // Redraws the tile.
    void display();

    // The test side: the last drawing, and how many display() calls there were since reset().
    const Drawing& lastDrawing() const;
    unsigned displayCount() const;
    // Back to the state at launch: no content view, nothing drawn.
    void reset();

private:
    std::shared_ptr<View> m_content;
    Drawing m_last;
    unsigned m_displays = 0;
};

} // namespace macos_shim
