/*
 * Derives three colours from one fixed background and puts them on panels, buttons and menus. Each
 * colour getter goes through ensureSet, which fills the shared values on the first call, so
 * callers need no set-up step. The ApplyTo overloads ignore a null control.
 */
#include "bm-mac/Bremmel-CEF/Shell/bm_controls_styling.h"

#include "shims/cef/CefViews.h"

#include <cstdint>

namespace bremmel
{
namespace bm_controls_styling
{
namespace
{

struct Colors
{
    bool set = false;
    cef_color_t background = 0;
    cef_color_t hover = 0;
    cef_color_t text = 0;
};

// UI thread only, like every control these colours go to.
Colors& colors()
{
    static Colors values;
    return values;
}

std::uint32_t hoverChannel(std::uint32_t channel)
{
    // Moves towards the middle of the range, so a channel of 0 to 255 cannot wrap: 126 becomes
    // 201, 127 becomes 52 and 255 becomes 180.
    return channel < 127 ? channel + 75 : channel - 75;
}

const Colors& ensureSet()
{
    Colors& values = colors();
    if (!values.set)
    {
        constexpr std::uint32_t red = 11;
        constexpr std::uint32_t green = 20;
        constexpr std::uint32_t blue = 31;
        // The background 11, 20, 31 gives a hover shade of 86, 95, 106 and a text colour of 244,
        // 235, 224, all fully opaque.
        values.background = CefColorSetARGB(255, red, green, blue);
        values.hover = CefColorSetARGB(255, hoverChannel(red), hoverChannel(green), hoverChannel(blue));
        values.text = CefColorSetARGB(255, 255 - red, 255 - green, 255 - blue);
        values.set = true;
    }
    return values;
}

} // namespace

bool IsSet()
{
    // Reads the flag without going through ensureSet, so asking does not itself compute the
    // colours.
    return colors().set;
}

cef_color_t backgroundColor()
{
    return ensureSet().background;
}

cef_color_t hoverColor()
{
    return ensureSet().hover;
}

cef_color_t textColor()
{
    return ensureSet().text;
}

void ApplyTo(CefRefPtr<CefPanel> panel)
{
    if (!panel)
        return;
    panel->SetBackgroundColor(backgroundColor());
}

void ApplyTo(CefRefPtr<CefLabelButton> button)
{
    if (!button)
        return;
    button->SetEnabledTextColors(textColor());
    // SetEnabledTextColors leaves the disabled state out, so that state gets its dimmer shade
    // separately.
    button->SetTextColor(CEF_BUTTON_STATE_DISABLED, hoverColor());
    button->SetBackgroundColor(backgroundColor());
}

void ApplyTo(CefRefPtr<CefMenuModel> menuModel)
{
    if (!menuModel)
        return;
    const cef_color_t text = textColor();
    const cef_color_t hover = hoverColor();
    // Index -1 sets the menu's default colours instead of those of a single item.
    menuModel->SetColorAt(-1, CEF_MENU_COLOR_TEXT, text);
    menuModel->SetColorAt(-1, CEF_MENU_COLOR_TEXT_HOVERED, text);
    menuModel->SetColorAt(-1, CEF_MENU_COLOR_TEXT_ACCELERATOR, hover);
    menuModel->SetColorAt(-1, CEF_MENU_COLOR_TEXT_ACCELERATOR_HOVERED, text);
    menuModel->SetColorAt(-1, CEF_MENU_COLOR_BACKGROUND, backgroundColor());
    menuModel->SetColorAt(-1, CEF_MENU_COLOR_BACKGROUND_HOVERED, hover);
    // Reaches the sub-menus attached at the time of the call. CreateMenuModel styles a menu while
    // it is still empty, so a sub-menu added later needs its own call.
    for (std::size_t i = 0; i < menuModel->GetCount(); ++i)
        if (CefRefPtr<CefMenuModel> subMenu = menuModel->GetSubMenuAt(i))
            ApplyTo(subMenu);
}

} // namespace bm_controls_styling
} // namespace bremmel
