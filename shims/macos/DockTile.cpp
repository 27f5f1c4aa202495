/*
 * Records what the tile would show: display() runs the content view against a fresh recording
 * context and keeps the resulting operations in place of the previous drawing. Changing the view
 * leaves the last drawing as it was until the next display().
 */
#include "shims/macos/DockTile.h"

#include "shims/macos/View.h"

namespace macos_shim
{

DockTile::DockTile() = default;

double DockTile::width() const
{
    return 128;
}

double DockTile::height() const
{
    return 128;
}

void DockTile::setContentView(const std::shared_ptr<View>& view)
{
    m_content = view;
}

const std::shared_ptr<View>& DockTile::contentView() const
{
    return m_content;
}

void DockTile::display()
{
    ++m_displays;
    // Cleared first, so without a content view the drawing reads as the plain icon.
    m_last = Drawing{};
    if (!m_content)
        return;
    GraphicsContext context;
    {
        GraphicsContext::Scope scope(context);
        m_content->displayIgnoringOpacity();
    }
    m_last.plainIcon = false;
    m_last.ops = context.ops();
}

const DockTile::Drawing& DockTile::lastDrawing() const
{
    return m_last;
}

unsigned DockTile::displayCount() const
{
    return m_displays;
}

void DockTile::reset()
{
    m_content.reset();
    m_last = Drawing{};
    m_displays = 0;
}

} // namespace macos_shim
