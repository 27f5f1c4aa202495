#pragma once

#include "shims/macos/Graphics.h"

#include <memory>
#include <string>
#include <vector>

namespace macos_shim
{

// A view in a view hierarchy: a frame in its superview's coordinates, subviews drawn after it.
class View
{
public:
    explicit View(const Rect& frame);
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const Rect& frame() const;
    void setFrame(const Rect& frame);
    // The view's own coordinates: origin 0, 0 and the frame's size.
    Rect bounds() const;

    void addSubview(const std::shared_ptr<View>& view);
    const std::vector<std::shared_ptr<View>>& subviews() const;
    View* superview() const;

    // Draws the view, then its subviews, into the current graphics context; each view's drawing is
    // clipped to its bounds.
    void displayIgnoringOpacity();

protected:
    // The view's own drawing; draws nothing here.
    virtual void drawRect(const Rect& dirtyRect);

private:
    Rect m_frame;
    View* m_superview = nullptr;
    std::vector<std::shared_ptr<View>> m_subviews;
};

// An image, known by its name and size.
struct Image
{
    std::string name;
    double width = 0;
    double height = 0;
};

// Shows one image scaled to its bounds.
class ImageView : public View
{
public:
    explicit ImageView(const Rect& frame);

    void setImage(const std::shared_ptr<const Image>& image);
    const std::shared_ptr<const Image>& image() const;

protected:
    void drawRect(const Rect& dirtyRect) override;

private:
    std::shared_ptr<const Image> m_image;
};

// A progress indicator: a value between a minimum and a maximum (0 and 100 at the start), shown
// as a bar or a spinner. Its own drawing is the system's; subclasses draw their own.
class ProgressIndicator : public View
{
public:
    enum class Style
    {
        Bar,
        Spinning
    };

    explicit ProgressIndicator(const Rect& frame);

    Style style() const;
    void setStyle(Style style);
    bool isIndeterminate() const;
    void setIndeterminate(bool indeterminate);
    bool isBezeled() const;
    void setBezeled(bool bezeled);
    double doubleValue() const;
    void setDoubleValue(double value);
    double minValue() const;
    void setMinValue(double value);
    double maxValue() const;
    void setMaxValue(double value);

private:
    Style m_style = Style::Bar;
    bool m_indeterminate = true;
    bool m_bezeled = true;
    double m_value = 0;
    double m_min = 0;
    double m_max = 100;
};

} // namespace macos_shim
