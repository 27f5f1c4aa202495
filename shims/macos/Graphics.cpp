/*
 * Turns drawing calls into a list of DrawOp records. Color, BezierPath and rectFill look up the
 * calling thread's current context and do nothing when there is none; the context stamps each
 * operation with the view, colour and clip it holds at that moment. A Scope has to be alive for
 * those calls to be recorded. beginView() comes before a view's operations, because a new
 * context's clip is a zero rectangle and nothing would count as visible.
 */
#include "shims/macos/Graphics.h"

#include <algorithm>

namespace macos_shim
{

namespace
{

// One pointer per thread, so threads can draw into separate contexts at once. It does not own the
// context; Scope sets it and puts it back.
thread_local GraphicsContext* t_current = nullptr;

} // namespace

bool operator==(const Rect& a, const Rect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

Rect insetRect(const Rect& rect, double dx, double dy)
{
    // Insetting {0, 0, 10, 10} by 2 and 3 gives {2, 3, 6, 4}. An inset of more than half the size
    // gives a negative width or height, which isEmptyRect() counts as empty.
    return Rect{rect.x + dx, rect.y + dy, rect.width - 2 * dx, rect.height - 2 * dy};
}

bool isEmptyRect(const Rect& rect)
{
    // Written as negated comparisons so that a NaN size counts as empty, along with zero and
    // negative ones.
    return !(rect.width > 0) || !(rect.height > 0);
}

Rect intersectionRect(const Rect& a, const Rect& b)
{
    if (isEmptyRect(a) || isEmptyRect(b))
        return Rect{};
    const double left = std::max(a.x, b.x);
    const double bottom = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width);
    const double top = std::min(a.y + a.height, b.y + b.height);
    // Rectangles that merely share an edge do not overlap. {0, 0, 10, 10} and {5, 5, 10, 10} go on
    // to give {5, 5, 5, 5}.
    if (right <= left || top <= bottom)
        return Rect{};
    return Rect{left, bottom, right - left, top - bottom};
}

bool operator==(const Color& a, const Color& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

void Color::set() const
{
    if (GraphicsContext* context = GraphicsContext::current())
        context->setColor(*this);
}

BezierPath::BezierPath(const Rect& rect, bool rounded, double xRadius, double yRadius)
    : m_rect(rect), m_rounded(rounded), m_xRadius(xRadius), m_yRadius(yRadius)
{}

BezierPath BezierPath::withRect(const Rect& rect)
{
    return BezierPath(rect, false, 0, 0);
}

BezierPath BezierPath::withRoundedRect(const Rect& rect, double xRadius, double yRadius)
{
    return BezierPath(rect, true, xRadius, yRadius);
}

void BezierPath::setLineWidth(double width)
{
    m_lineWidth = width;
}

double BezierPath::lineWidth() const
{
    return m_lineWidth;
}

const Rect& BezierPath::bounds() const
{
    return m_rect;
}

bool BezierPath::isRounded() const
{
    return m_rounded;
}

double BezierPath::xRadius() const
{
    return m_xRadius;
}

double BezierPath::yRadius() const
{
    return m_yRadius;
}

void BezierPath::stroke() const
{
    if (GraphicsContext* context = GraphicsContext::current())
        context->stroke(*this);
}

void BezierPath::fill() const
{
    if (GraphicsContext* context = GraphicsContext::current())
        context->fill(m_rect, m_rounded, m_xRadius, m_yRadius);
}

void BezierPath::addClip() const
{
    if (GraphicsContext* context = GraphicsContext::current())
        context->clip(*this);
}

void rectFill(const Rect& rect)
{
    if (GraphicsContext* context = GraphicsContext::current())
        context->fill(rect, false, 0, 0);
}

Rect DrawOp::visibleRect() const
{
    return intersectionRect(rect, clip);
}

GraphicsContext* GraphicsContext::current()
{
    return t_current;
}

GraphicsContext::Scope::Scope(GraphicsContext& context) : m_previous(t_current)
{
    // The context must outlive the scope. Nested scopes have to end in reverse order on the same
    // thread, since each one restores the pointer it found.
    t_current = &context;
}

GraphicsContext::Scope::~Scope()
{
    t_current = m_previous;
}

void GraphicsContext::beginView(const void* view, const Rect& bounds)
{
    // Replaces the whole state: the colour goes back to opaque black and the clip of the previous
    // view is dropped. States already saved stay on the stack.
    m_state = State{view, bounds, Color{}};
}

void GraphicsContext::saveGraphicsState()
{
    m_saved.push_back(m_state);
}

void GraphicsContext::restoreGraphicsState()
{
    // A restore without a matching save leaves the state unchanged.
    if (m_saved.empty())
        return;
    m_state = m_saved.back();
    m_saved.pop_back();
}

void GraphicsContext::setColor(const Color& color)
{
    m_state.color = color;
}

DrawOp GraphicsContext::make(DrawOp::Kind kind, const Rect& rect) const
{
    DrawOp op;
    op.kind = kind;
    op.view = m_state.view;
    op.rect = rect;
    op.color = m_state.color;
    op.clip = m_state.clip;
    return op;
}

void GraphicsContext::stroke(const BezierPath& path)
{
    DrawOp op = make(DrawOp::Kind::Stroke, path.bounds());
    op.rounded = path.isRounded();
    op.xRadius = path.xRadius();
    op.yRadius = path.yRadius();
    op.lineWidth = path.lineWidth();
    m_ops.push_back(op);
}

void GraphicsContext::fill(const Rect& rect, bool rounded, double xRadius, double yRadius)
{
    DrawOp op = make(DrawOp::Kind::Fill, rect);
    op.rounded = rounded;
    op.xRadius = xRadius;
    op.yRadius = yRadius;
    m_ops.push_back(op);
}

void GraphicsContext::clip(const BezierPath& path)
{
    DrawOp op = make(DrawOp::Kind::Clip, path.bounds());
    op.rounded = path.isRounded();
    op.xRadius = path.xRadius();
    op.yRadius = path.yRadius();
    m_ops.push_back(op);
    // Narrowed after the operation is recorded, so the Clip entry carries the clip from before it.
    // Just the bounding box is kept, so rounded corners do not reduce the clip. Clips can only
    // shrink until a restore or the next beginView().
    m_state.clip = intersectionRect(m_state.clip, path.bounds());
}

void GraphicsContext::drawImage(const std::string& name, const Rect& rect)
{
    DrawOp op = make(DrawOp::Kind::Image, rect);
    op.image = name;
    m_ops.push_back(op);
}

const std::vector<DrawOp>& GraphicsContext::ops() const
{
    return m_ops;
}

} // namespace macos_shim
