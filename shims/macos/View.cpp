/*
 * Implements a tree of views that draws itself into the current graphics context. A parent shares
 * ownership of its subviews, while each subview holds a plain pointer back to its parent. Drawing
 * starts at displayIgnoringOpacity, which calls the virtual drawRect of a view and then recurses
 * into its subviews in the order they were added. The progress indicator stores its settings
 * without drawing them, so a subclass has to read them in its own drawRect.
 */
#include "shims/macos/View.h"

namespace macos_shim
{

View::View(const Rect& frame) : m_frame(frame) {}

View::~View()
{
    // Subviews are shared and may outlive this view, so their back pointers are cleared here
    // rather than left dangling.
    for (const std::shared_ptr<View>& view : m_subviews)
        view->m_superview = nullptr;
}

const Rect& View::frame() const
{
    return m_frame;
}

void View::setFrame(const Rect& frame)
{
    m_frame = frame;
}

Rect View::bounds() const
{
    // A frame of x 10, y 20, width 30, height 40 gives bounds of 0, 0, 30, 40.
    return Rect{0, 0, m_frame.width, m_frame.height};
}

void View::addSubview(const std::shared_ptr<View>& view)
{
    // Adding a view to its present superview again does nothing, so it is not listed, and drawn,
    // twice.
    if (!view || view->m_superview == this)
        return;
    view->m_superview = this;
    m_subviews.push_back(view);
}

const std::vector<std::shared_ptr<View>>& View::subviews() const
{
    return m_subviews;
}

View* View::superview() const
{
    return m_superview;
}

void View::displayIgnoringOpacity()
{
    // Without a current context nothing is drawn, and drawRect overrides are not called from here.
    GraphicsContext* context = GraphicsContext::current();
    if (!context)
        return;
    context->saveGraphicsState();
    context->beginView(this, bounds());
    drawRect(bounds());
    // Restored before the subviews draw, so the state set up for this view does not carry over
    // into theirs.
    context->restoreGraphicsState();
    for (const std::shared_ptr<View>& view : m_subviews)
        view->displayIgnoringOpacity();
}

void View::drawRect(const Rect&) {}

ImageView::ImageView(const Rect& frame) : View(frame) {}

void ImageView::setImage(const std::shared_ptr<const Image>& image)
{
    m_image = image;
}

const std::shared_ptr<const Image>& ImageView::image() const
{
    return m_image;
}

void ImageView::drawRect(const Rect&)
{
    // The context is used unchecked: displayIgnoringOpacity has already made sure there is one.
    if (m_image)
        GraphicsContext::current()->drawImage(m_image->name, bounds());
}

ProgressIndicator::ProgressIndicator(const Rect& frame) : View(frame) {}

ProgressIndicator::Style ProgressIndicator::style() const
{
    return m_style;
}

void ProgressIndicator::setStyle(Style style)
{
    m_style = style;
}

bool ProgressIndicator::isIndeterminate() const
{
    return m_indeterminate;
}

void ProgressIndicator::setIndeterminate(bool indeterminate)
{
    m_indeterminate = indeterminate;
}

bool ProgressIndicator::isBezeled() const
{
    return m_bezeled;
}

void ProgressIndicator::setBezeled(bool bezeled)
{
    m_bezeled = bezeled;
}

double ProgressIndicator::doubleValue() const
{
    return m_value;
}

void ProgressIndicator::setDoubleValue(double value)
{
    // Stored as given, not clamped to the minimum and maximum, so the three values can be set in
    // any order.
    m_value = value;
}

double ProgressIndicator::minValue() const
{
    return m_min;
}

void ProgressIndicator::setMinValue(double value)
{
    m_min = value;
}

double ProgressIndicator::maxValue() const
{
    return m_max;
}

void ProgressIndicator::setMaxValue(double value)
{
    m_max = value;
}

} // namespace macos_shim
