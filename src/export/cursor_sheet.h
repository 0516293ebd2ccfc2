// The cursor sprite sheet: the drawn cursor at 64 eighth-of-a-pixel phases plus eleven
// frames of a press animation, rendered once per export. ffmpeg crops one 56 x 56 cell
// per frame.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image.h"
#include "export/motion.h"
#include "export/raster.h"
#include "export/style.h"

namespace exporter {

inline constexpr uint32_t kCursorCell = 56;
inline constexpr uint32_t kCursorSheetW = 96 * kCursorCell;  // 5376
inline constexpr uint32_t kCursorSheetH = 8 * kCursorCell;   // 448

// The cursor's scale in press frame p (0..11): it shrinks to 0.92 and grows back.
double press_scale(int p);
// The shape's polygon at scale 1, tip at (0, 0).
std::vector<Point> cursor_polygon(uint8_t shape);
// (242, 243, 247, 235) on a dark fill (luma below 0.35), else (25, 27, 35, 220).
Rgba contrast_color(Rgb fill);
// Draws the shape's layers into a cell with its tip at (10 + ox, 10 + oy).
void draw_cursor_shape(core::Image& cell, double ox, double oy, double scale, const CursorLook& look);
// One cell as the sheet holds it, shadow included.
core::Image render_cursor_cell(double ox, double oy, double scale, const CursorLook& look);
core::Image build_cursor_sheet(const CursorLook& look);

}  // namespace exporter
