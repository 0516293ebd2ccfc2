/*
 * Draws the click effect's sheet in memory, one row per mouse button. draw_ripple_sheet picks each
 * row's palette and hands draw_frame the centre of each cell; the shapes follow from style, frame
 * number and palette, so no state passes between frames. The layout has to match what
 * ripple_commands crops: frame k at x = 160 * k, rows at y = 0, 160 and 320.
 */
#include "export/ripple_sheet.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "export/raster.h"

namespace exporter {

namespace {

constexpr Rgb kStroke{10, 10, 16};  // the dark under-strokes

Rgba with_alpha(Rgb c, uint8_t a) { return Rgba{c.r, c.g, c.b, a}; }

void draw_frame(core::Image& img, uint8_t style, int k, Point c, const RipplePalette& pal) {
  // b runs from 0 at frame 0 to 1 at frame 23, and e from 1 down to 0. f eases out: at b = 0.5 it
  // is already 0.875. g is a short fade-in, full from frame 2 on (2/23 = 0.087).
  const double b = k / 23.0;
  const double e = 1 - b;
  const double f = 1 - e * e * e;
  const double g = std::min(b / 0.08, 1.0);
  const Rgb A = pal.main, B = pal.light;
  switch (style) {
    case 2: {  // Pulso
      // Both pieces give 1 at b = 0.1, so the strength peaks there without a jump.
      const double h = b < 0.1 ? 1 - std::pow(1 - b / 0.1, 3) : std::pow(1 - (b - 0.1) / 0.9, 1.8);
      draw_disc_aa(img, c, 14 * f + 26, 150 * h, A);
      draw_disc_aa(img, c, 9, 210 * h * (1 - std::min(b / 0.45, 1.0)), B);
      break;
    }
    case 3: {  // Anel
      const double rho = 44 * f + 10, w = 3.4 - 1.8 * b;
      const double k3 = std::pow(e, 1.4) * std::min(b / 0.06, 1.0);
      draw_disc_aa(img, c, 0.8 * rho, 45 * k3, A);
      draw_ring_aa(img, c, rho, w + 2.4, with_alpha(kStroke, clamp_alpha(110 * k3)));
      draw_ring_aa(img, c, rho, w, with_alpha(B, clamp_alpha(230 * k3)));
      break;
    }
    case 4: {  // Sonar
      for (int j = 0; j < 2; ++j) {
        // The second ring trails by about 2.7 frames, so it first appears at frame 3; frame 0
        // stays empty.
        const double bj = b - 0.11666666666666668 * j;
        if (bj <= 0) continue;
        const double ej = 1 - bj;
        const double rho = 22 * (1 - ej * ej * ej) + 5;
        const double kj = std::pow(ej, 1.5) * std::min(bj / 0.06, 1.0) * 0.6;
        draw_ring_aa(img, c, rho, 3.3, with_alpha(kStroke, clamp_alpha(90 * kj)));
        draw_ring_aa(img, c, rho, 2.2, with_alpha(B, clamp_alpha(230 * kj)));
      }
      break;
    }
    case 5: {  // Faísca
      const double k5 = std::pow(e, 1.6) * g;
      const double r1 = 8 * f + 21, r2 = 8 * f + 30;
      for (int i = 0; i < 6; ++i) {
        const double th = i * std::numbers::pi / 3;
        const Point p1{c.x + r1 * std::cos(th), c.y + r1 * std::sin(th)};
        const Point p2{c.x + r2 * std::cos(th), c.y + r2 * std::sin(th)};
        draw_line_aa(img, p1, p2, 3.4, with_alpha(kStroke, clamp_alpha(90 * k5)));
        draw_line_aa(img, p1, p2, 1.9, with_alpha(B, clamp_alpha(235 * k5)));
      }
      break;
    }
    case 6: {  // Tinta
      const double rho = 28 * f + 4;
      const double a6 = std::trunc(std::clamp(std::pow(e, 1.7) * g * 0.4 * 255, 0.0, 255.0));
      if (rho > 0 && a6 > 0) draw_hard_disc(img, c, rho, a6, B);
      break;
    }
    default: {  // 1, Pouso
      const double h = b < 0.12 ? 1 - std::pow(1 - b / 0.12, 3) : std::pow(1 - (b - 0.12) / 0.88, 2);
      draw_disc_aa(img, c, 34 * (1 - 0.25 * f), 95 * h, A);
      const double p = std::pow(e, 5);
      // The ring closes in on the click: p falls from 1 to 0, taking the radius from 52 to 16.
      const double rho = 36 * p + 16, w = 1.5 * (1 - p) + 2;
      const double k1 = std::pow(e, 1.3) * g;
      draw_ring_aa(img, c, rho, w + 2.4, with_alpha(kStroke, clamp_alpha(110 * k1)));
      draw_ring_aa(img, c, rho, w, with_alpha(B, clamp_alpha(230 * k1)));
      break;
    }
  }
}

}  // namespace

Rgb lighten(Rgb c) {
  // Goes three quarters of the way to 255, so it cannot overflow: 100 becomes 100 + 116 = 216.
  auto l = [](uint8_t v) { return uint8_t(v + int(std::trunc(0.75 * (255 - v)))); };
  return Rgb{l(c.r), l(c.g), l(c.b)};
}

RipplePalette ripple_palette(int row, Rgb color, bool custom_color) {
  if (custom_color) return {color, lighten(color)};
  static const RipplePalette builtin[3] = {
      {{137, 124, 255}, {245, 243, 255}},
      {{255, 140, 190}, {255, 214, 232}},
      {{110, 215, 255}, {214, 242, 255}},
  };
  return builtin[std::clamp(row, 0, 2)];
}

core::Image draw_ripple_sheet(uint8_t style, Rgb color, bool custom_color) {
  core::Image img(kRippleSheetW, kRippleSheetH);
  for (int r = 0; r < 3; ++r) {
    const RipplePalette pal = ripple_palette(r, color, custom_color);
    for (int k = 0; k < 24; ++k)
      draw_frame(img, style, k, Point{160.0 * k + 80, 160.0 * r + 80}, pal);
  }
  return img;
}

}  // namespace exporter
