#pragma once

#include <string>
#include <vector>

namespace macos_shim
{

// Drawing as AppKit offers it (rectangles, colours, Bezier paths, clipping), recorded instead of
// rendered: what a view draws becomes a list of operations that tests read back (see DockTile).
// Coordinates are the drawing view's own, unflipped (y grows upwards).

struct Rect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

bool operator==(const Rect& a, const Rect& b);
// The rectangle shrunk by dx on the left and right and dy at the top and bottom (grown when negative).
Rect insetRect(const Rect& rect, double dx, double dy);
// The overlap of two rectangles; a zero rectangle when they do not overlap.
Rect intersectionRect(const Rect& a, const Rect& b);
// Whether the rectangle covers no area.
bool isEmptyRect(const Rect& rect);

// A device colour, components 0 to 1.
struct Color
{
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // Makes this the fill and stroke colour of the current graphics context.
    void set() const;
};

bool operator==(const Color& a, const Color& b);

// A rectangle, plain or with rounded corners, to stroke, fill or clip to.
class BezierPath
{
public:
    static BezierPath withRect(const Rect& rect);
    static BezierPath withRoundedRect(const Rect& rect, double xRadius, double yRadius);

    // A width of 0 strokes the thinnest line the device can show, not nothing.
    void setLineWidth(double width);
    double lineWidth() const;
    const Rect& bounds() const;
    bool isRounded() const;
    double xRadius() const;
    double yRadius() const;

    void stroke() const;
    void fill() const;
    // Narrows the current clip to this path until the graphics state is restored.
    void addClip() const;

private:
    BezierPath(const Rect& rect, bool rounded, double xRadius, double yRadius);

    Rect m_rect;
    bool m_rounded;
    double m_xRadius;
    double m_yRadius;
    double m_lineWidth = 1;
};

// Fills the rectangle with the current colour, within the current clip.
void rectFill(const Rect& rect);

// One recorded drawing operation.
struct DrawOp
{
    enum class Kind
    {
        Stroke,
        Fill,
        Clip,
        Image
    };

    Kind kind = Kind::Fill;
    // The view that drew it.
    const void* view = nullptr;
    // The path's or image's rectangle, or the clip added.
    Rect rect;
    bool rounded = false;
    double xRadius = 0;
    double yRadius = 0;
    // Stroke only: 0 is a hairline.
    double lineWidth = 0;
    Color color;
    // The bounding box of the clip in effect when the operation ran.
    Rect clip;
    // Image only: the image's name.
    std::string image;

    // What of the operation's rectangle can show: its rectangle within the clip.
    Rect visibleRect() const;
};

// The context that drawing goes to while it is current on the calling thread; it records.
class GraphicsContext
{
public:
    // The calling thread's current context, or null outside drawing.
    static GraphicsContext* current();

    // Makes a context current for the calling thread while the scope lives.
    class Scope
    {
    public:
        explicit Scope(GraphicsContext& context);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        GraphicsContext* m_previous;
    };

    // Starts a view's drawing: its operations are tagged with it and clipped to `bounds`.
    void beginView(const void* view, const Rect& bounds);
    void saveGraphicsState();
    void restoreGraphicsState();

    void setColor(const Color& color);
    void stroke(const BezierPath& path);
    void fill(const Rect& rect, bool rounded, double xRadius, double yRadius);
    void clip(const BezierPath& path);
    void drawImage(const std::string& name, const Rect& rect);

    const std::vector<DrawOp>& ops() const;

private:
    struct State
    {
        const void* view = nullptr;
        Rect clip;
        Color color;
    };

    DrawOp make(DrawOp::Kind kind, const Rect& rect) const;

    std::vector<DrawOp> m_ops;
    State m_state;
    std::vector<State> m_saved;
};

} // namespace macos_shim
