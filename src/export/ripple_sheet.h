// The click effect: 24 frames per mouse button (rows left, right, middle), drawn once
// per export into a 3840 x 480 sheet of 160 x 160 frames.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "export/style.h"

namespace exporter {

inline constexpr uint32_t kRippleFrame = 160;
inline constexpr uint32_t kRippleSheetW = 24 * kRippleFrame;  // 3840
inline constexpr uint32_t kRippleSheetH = 3 * kRippleFrame;   // 480

struct RipplePalette {
  Rgb main;   // A
  Rgb light;  // B
};
// The built-in palette for the default colour, else the style colour and its lightening.
RipplePalette ripple_palette(int row, Rgb color, bool custom_color);
Rgb lighten(Rgb c);

// `style` 1..6 (anything outside 2..6 draws style 1).
core::Image draw_ripple_sheet(uint8_t style, Rgb color, bool custom_color);

}  // namespace exporter
