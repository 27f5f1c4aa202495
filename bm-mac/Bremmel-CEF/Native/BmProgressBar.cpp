#include "bm-mac/Bremmel-CEF/Native/BmProgressBar.h"

#include <algorithm>
#include <cmath>

namespace bremmel
{

namespace
{

// Components over 256, as the bar has always drawn them (255 shows as 255/256).
macos_shim::Color deviceColor(const IGlobalProgressBar::Style::Color& color)
{
    return macos_shim::Color{color.r / 256.0, color.g / 256.0, color.b / 256.0, 1.0};
}

macos_shim::BezierPath barPath(const macos_shim::Rect& rect, bool rounded)
{
    if (rounded)
        return macos_shim::BezierPath::withRoundedRect(rect, rect.height / 2, rect.height / 2);
    return macos_shim::BezierPath::withRect(rect);
}

} // namespace

BmProgressBar::BmProgressBar(const macos_shim::Rect& frame) : macos_shim::ProgressIndicator(frame) {}

void BmProgressBar::setPbState(IGlobalProgressBar::State state)
{
    m_state = state;
}

IGlobalProgressBar::State BmProgressBar::pbState() const
{
    return m_state;
}

void BmProgressBar::setBmStyle(const IGlobalProgressBar::Style& style)
{
    m_style.frame = style.frame;
    m_style.stateColors = style.stateColors;
}

IGlobalProgressBar::Style* BmProgressBar::getBmStyle()
{
    return &m_style;
}

void BmProgressBar::drawRect(const macos_shim::Rect&)
{
    if (style() != Style::Bar)
        return;
    const macos_shim::Rect outer = macos_shim::insetRect(bounds(), 1, 1);
    const double lineWidth = m_style.frame.lineWidthPx;

    // A zero line width would still stroke the thinnest line the screen can show.
    if (lineWidth > 0)
    {
        macos_shim::BezierPath frame = barPath(outer, m_style.frame.bRounded);
        frame.setLineWidth(lineWidth);
        deviceColor(m_style.frame.color).set();
        frame.stroke();
    }

    const macos_shim::Rect inner = macos_shim::insetRect(outer, lineWidth, lineWidth);
    // A frame as wide as the bar leaves no room to fill.
    if (macos_shim::isEmptyRect(inner))
        return;
    barPath(inner, m_style.frame.bRounded).addClip();

    // Values beyond the range fill no further than its ends.
    const double range = maxValue() - minValue();
    const double fraction = range > 0 ? std::min(std::max((doubleValue() - minValue()) / range, 0.0), 1.0) : 0.0;
    const double fillWidth = std::floor(fraction * inner.width);

    // A state without a colour gets black, kept in the style from now on.
    const auto entry = m_style.stateColors.emplace(m_state, IGlobalProgressBar::Style::Color{0, 0, 0}).first;
    deviceColor(entry->second).set();
    macos_shim::rectFill(macos_shim::Rect{inner.x, inner.y, fillWidth, inner.height});
}

} // namespace bremmel
