#pragma once

#include "bm-mac/Bremmel-CEF/Native/IGlobalProgressBar.h"

#include "shims/macos/View.h"

namespace bremmel
{

// The bar drawn over the Dock icon: a frame, and inside it a fill as wide as the value is far
// towards the maximum, in the colour of the bar's state.
class BmProgressBar : public macos_shim::ProgressIndicator
{
public:
    // initWithFrame: the default style and the normal state.
    explicit BmProgressBar(const macos_shim::Rect& frame);

    void setPbState(IGlobalProgressBar::State state);
    IGlobalProgressBar::State pbState() const;
    void setBmStyle(const IGlobalProgressBar::Style& style);
    IGlobalProgressBar::Style* getBmStyle();

protected:
    void drawRect(const macos_shim::Rect& dirtyRect) override;

private:
    IGlobalProgressBar::Style m_style;
    IGlobalProgressBar::State m_state = IGlobalProgressBar::Normal;
};

} // namespace bremmel
