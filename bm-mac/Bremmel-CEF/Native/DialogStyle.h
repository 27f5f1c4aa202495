#pragma once

#include <cstdint>

namespace bremmel
{

// A dialog's look, 0 to 3, chosen by callers: 1 caution, 3 plain, anything else stop.
typedef std::int32_t DialogStyle;

// The system alert level of a style: 1 gives 2 (caution), 3 gives 3 (plain), any other value 0 (stop).
unsigned long dialog_style_to_mac(DialogStyle style);

} // namespace bremmel
