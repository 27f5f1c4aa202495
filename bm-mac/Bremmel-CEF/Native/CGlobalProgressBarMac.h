#pragma once

#include "bm-mac/Bremmel-CEF/Native/IGlobalProgressBar.h"

#include <memory>

namespace macos_shim
{
class ImageView;
}

namespace bremmel
{

class BmProgressBar;

// The bar on macOS: while visible, the Dock tile shows the application icon with the bar along
// its bottom edge.
class CGlobalProgressBarMac : public IGlobalProgressBar
{
public:
    CGlobalProgressBarMac();
    ~CGlobalProgressBarMac() override;

    void setVisible(bool visible) override;
    void setState(State state) override;
    void setPercentCompleted(unsigned int percent) override;
    const Style& getStyle() override;
    void setStyle(const Style& style) override;

private:
    std::shared_ptr<BmProgressBar> m_bar;
    // Shows the icon; the bar is its subview.
    std::shared_ptr<macos_shim::ImageView> m_imageView;
};

} // namespace bremmel
