/*
 * Draws the cursor as layered polygons in small cells and tiles them into one sheet. For each
 * phase or press frame, build_cursor_sheet calls render_cursor_cell, which draws the shape on a
 * scratch image for the blurred shadow and then again on top of it. No state is kept between
 * calls.
 */
#include "export/cursor_sheet.h"

#include <algorithm>
#include <cmath>

namespace exporter {

namespace {

constexpr Rgb kShadowColor{10, 11, 16};

// Smoothstep: 0 gives 0 and 1 gives 1, with zero slope at both ends, so the shrink and the
// regrowth meet smoothly. Callers keep t within 0..1.
double S(double t) { return t * t * (3 - 2 * t); }

// Two passes, each horizontal then vertical, of a 5-tap box filter with clamped edges.
void blur_twice(std::vector<float>& plane, int w, int h) {
  std::vector<float> tmp(plane.size());
  auto pass = [&](bool horizontal) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float sum = 0;
        // At x = 0 the taps read columns 0, 0, 0, 1 and 2, so five samples are averaged at the
        // edges too.
        for (int k = -2; k <= 2; ++k) {
          int xx = horizontal ? std::clamp(x + k, 0, w - 1) : x;
          int yy = horizontal ? y : std::clamp(y + k, 0, h - 1);
          sum += plane[size_t(yy) * w + xx];
        }
        tmp[size_t(y) * w + x] = 0.2f * sum;
      }
    plane.swap(tmp);
  };
  for (int i = 0; i < 2; ++i) {
    pass(true);
    pass(false);
  }
}

}  // namespace

// Frames 0 and 11 give 1. Frames 3 (q about 0.273) and 4 (about 0.364) fall on either side of the
// turn at 0.3, and both give about 0.922.
double press_scale(int p) {
  const double q = p / 11.0;
  const double dip = 1 - 0.92;
  if (q < 0.3) return 1 - dip * S(std::min(q / 0.3, 1.0));
  return 0.92 + dip * S(std::clamp((q - 0.3) / 0.7, 0.0, 1.0));
}

std::vector<Point> cursor_polygon(uint8_t shape) {
  switch (shape) {
    case 1:
      return {{0, 0}, {1.2, 23}, {7.5, 16.6}, {16.5, 18}};
    case 3:
      return {{0, 0}, {1.4, 24}, {7.8, 17.6}, {17, 19}};
    default:  // 0 and 2: the classic arrow
      return {{0, 0}, {0, 27.2}, {7.8, 20.8}, {12.6, 32}, {17.8, 29.8}, {13, 19.2}, {22.6, 19.2}};
  }
}

Rgba contrast_color(Rgb fill) {
  const double luma = (0.2126 * fill.r + 0.7152 * fill.g + 0.0722 * fill.b) / 255.0;
  return luma < 0.35 ? Rgba{242, 243, 247, 235} : Rgba{25, 27, 35, 220};
}

void draw_cursor_shape(core::Image& cell, double ox, double oy, double s, const CursorLook& look) {
  std::vector<Point> poly = cursor_polygon(look.shape);
  // Scaled before it is shifted, so the tip stays put while a press shrinks the rest.
  for (auto& p : poly) p = {10 + p.x * s + ox, 10 + p.y * s + oy};
  const Rgba fill{look.color.r, look.color.g, look.color.b, 255};
  const Rgba contrast = contrast_color(look.color);
  switch (look.shape) {
    case 1:
      if (look.outline) fill_polygon(cell, poly, 2 * s + 2.2, contrast);
      fill_polygon(cell, poly, 2 * s, fill);
      break;
    case 2:
      if (look.outline) {
        fill_polygon(cell, poly, 3, Rgba{255, 255, 255, 240});
        fill_polygon(cell, poly, 1.1, contrast);
      }
      fill_polygon(cell, poly, 0, fill);
      break;
    case 3:
      fill_polygon(cell, poly, 2.5 * s, fill);
      if (look.outline) fill_polygon(cell, poly, -1.2 * s, Rgba{255, 255, 255, 255});
      break;
    default:
      if (look.outline) fill_polygon(cell, poly, 2, contrast);
      fill_polygon(cell, poly, 0, fill);
      break;
  }
}

core::Image render_cursor_cell(double ox, double oy, double scale, const CursorLook& look) {
  core::Image cell(kCursorCell, kCursorCell);
  if (look.shadow) {
    core::Image shape(kCursorCell, kCursorCell);
    draw_cursor_shape(shape, ox, oy, scale, look);
    auto plane = alpha_plane(shape);
    blur_twice(plane, int(kCursorCell), int(kCursorCell));
    for (uint32_t y = 0; y < kCursorCell; ++y)
      for (uint32_t x = 0; x < kCursorCell; ++x) {
        const float v = plane[size_t(y) * kCursorCell + x];
        // One pixel to the left and three down.
        if (!(v > 0.004f) || x < 1 || y + 3 >= kCursorCell) continue;
        // A v of 1 gives alpha 110; what the 0.004 floor drops would have rounded to 0 anyway.
        const uint8_t a = uint8_t(std::clamp(std::round(double(v) * 110), 0.0, 255.0));
        blend_pixel(cell, x - 1, y + 3, kShadowColor, a);
      }
  }
  draw_cursor_shape(cell, ox, oy, scale, look);
  return cell;
}

core::Image build_cursor_sheet(const CursorLook& look) {
  core::Image sheet(kCursorSheetW, kCursorSheetH);
  for (int sy = 0; sy < 8; ++sy)
    for (int p = 0; p < 12; ++p)
      for (int sx = 0; sx < 8; ++sx) {
        if (p > 0 && (sx != 0 || sy != 0)) continue;
        core::Image cell = render_cursor_cell(sx / 8.0, sy / 8.0, press_scale(p), look);
        // Phase sx = 3, sy = 2 at rest sits at x 168, y 112. Press frame 1 starts at x 448, after
        // the eight phase columns, and each later frame 448 further on, in the top row.
        const uint32_t cx = uint32_t(8 * p + sx) * kCursorCell, cy = uint32_t(sy) * kCursorCell;
        for (uint32_t y = 0; y < kCursorCell; ++y)
          for (uint32_t x = 0; x < kCursorCell; ++x) {
            const uint8_t* src = cell.px(x, y);
            if (src[3] != 0) std::copy(src, src + 4, sheet.px(cx + x, cy + y));
          }
      }
  return sheet;
}

}  // namespace exporter
