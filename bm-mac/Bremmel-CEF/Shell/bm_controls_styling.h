#pragma once

#include "shims/cef/CefRefPtr.h"
#include "shims/cef/CefTypes.h"

class CefLabelButton;
class CefMenuModel;
class CefPanel;

namespace bremmel
{

// The colours of the engine-drawn controls: a dark background, a hover shade 75 steps away from it and
// text in its inverse. Computed on first use.
namespace bm_controls_styling
{

bool IsSet();
cef_color_t backgroundColor();
cef_color_t hoverColor();
cef_color_t textColor();

void ApplyTo(CefRefPtr<CefPanel> panel);
void ApplyTo(CefRefPtr<CefLabelButton> button);
// The menu and every sub-menu below it.
void ApplyTo(CefRefPtr<CefMenuModel> menuModel);

} // namespace bm_controls_styling
} // namespace bremmel
