/*
 * Draws progress into the Dock tile. The constructor builds one view tree, the icon with the bar
 * inside it, and setVisible installs that tree as the tile's content or takes it out again. State,
 * value and style go straight to the bar, whether or not the tree is installed at that moment.
 */
#include "bm-mac/Bremmel-CEF/Native/CGlobalProgressBarMac.h"

#include "bm-mac/Bremmel-CEF/Native/BmProgressBar.h"

#include "shims/macos/Application.h"
#include "shims/macos/DockTile.h"

namespace bremmel
{

namespace
{

const double kBarHeight = 15;

} // namespace

// The data holder is ignored: the Dock tile is reached through the shared application object.
IGlobalProgressBar* IGlobalProgressBar::create(INativeUiDataHolder*)
{
    return new CGlobalProgressBarMac;
}

bool IGlobalProgressBar::isStylingSupported()
{
    return true;
}

CGlobalProgressBarMac::CGlobalProgressBarMac()
{
    macos_shim::Application& application = macos_shim::Application::shared();
    const macos_shim::DockTile& tile = application.dockTile();
    m_imageView = std::make_shared<macos_shim::ImageView>(macos_shim::Rect{0, 0, tile.width(), tile.height()});
    m_imageView->setImage(application.applicationIconImage());
    // Along the bottom edge: y grows upwards.
    m_bar = std::make_shared<BmProgressBar>(macos_shim::Rect{0, 0, tile.width(), kBarHeight});
    m_bar->setStyle(macos_shim::ProgressIndicator::Style::Bar);
    m_bar->setIndeterminate(false);
    m_bar->setBezeled(true);
    m_imageView->addSubview(m_bar);
}

CGlobalProgressBarMac::~CGlobalProgressBarMac() = default;

void CGlobalProgressBarMac::setVisible(bool visible)
{
    macos_shim::DockTile& tile = macos_shim::Application::shared().dockTile();
    // Null gives the tile its default content back. The view stays owned by this object, so
    // showing it again needs no rebuild.
    tile.setContentView(visible ? m_imageView : nullptr);
}

void CGlobalProgressBarMac::setState(State state)
{
    m_bar->setPbState(state);
}

void CGlobalProgressBarMac::setPercentCompleted(unsigned int percent)
{
    m_bar->setDoubleValue(static_cast<double>(percent));
    // The Dock tile does not redraw by itself when a view inside it changes, so each new value
    // asks for it.
    macos_shim::Application::shared().dockTile().display();
}

const IGlobalProgressBar::Style& CGlobalProgressBarMac::getStyle()
{
    return *m_bar->getBmStyle();
}

void CGlobalProgressBarMac::setStyle(const Style& style)
{
    m_bar->setBmStyle(style);
}

} // namespace bremmel
