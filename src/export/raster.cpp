/*
 * Paints discs, rings, lines and polygons into an RGBA image, one pixel at a time. Each primitive
 * takes a pixel box cut to the image, measures the distance from every pixel centre in it to the
 * shape, and turns that into an alpha for blend_pixel. Calls build on what the image already
 * holds, so their order decides which shape ends up on top. Alphas run on a 0..255 scale, also
 * where they are passed as doubles.
 */
#include "export/raster.h"

#include <algorithm>
#include <cmath>

namespace exporter {

namespace {

uint8_t round_u8(double v) { return uint8_t(std::clamp(std::round(v), 0.0, 255.0)); }

struct Box {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // end exclusive
};

// floor of the low edge, ceiling of the high edge, clamped to the image.
Box clamp_box(const core::Image& img, double lx, double ly, double hx, double hy) {
  // Not capped to the image: a shape wholly past the right or bottom edge gets a low edge at or
  // beyond the high one, and the pixel loops then run zero times.
  auto lo = [](double v) { return v <= 0 ? 0u : uint32_t(std::min(std::floor(v), 4294967295.0)); };
  auto hi = [](double v, uint32_t cap) {
    double c = std::ceil(v);
    return c <= 0 ? 0u : uint32_t(std::min(c, double(cap)));
  };
  Box b{lo(lx), lo(ly), hi(hx, img.width), hi(hy, img.height)};
  return b;
}

// Visits the pixels of the box around (c, reach) with their centre's distance to c.
template <class F>
void for_disc_box(core::Image& img, Point c, double reach, F&& f) {
  Box b = clamp_box(img, c.x - reach, c.y - reach, c.x + reach, c.y + reach);
  for (uint32_t y = b.y0; y < b.y1; ++y)
    for (uint32_t x = b.x0; x < b.x1; ++x) f(x, y, std::hypot(x + 0.5 - c.x, y + 0.5 - c.y));
}

// Projects p on the segment and clamps to its ends: from (0,0) to (10,0), the point (13,4) gives t
// = 1.3, held at 1, so the distance is 5. A zero-length segment counts as the point a.
double seg_distance(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double l2 = dx * dx + dy * dy;
  double t = l2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0, 1.0) : 0.0;
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

}  // namespace

uint8_t clamp_alpha(double x) { return uint8_t(std::trunc(std::clamp(x, 0.0, 255.0))); }

// x and y must lie inside the image; the primitives ensure it through clamp_box. Alpha
// accumulates: 128 blended over 128 gives 192.
void blend_pixel(core::Image& img, uint32_t x, uint32_t y, Rgb src, uint8_t a) {
  const double t = a / 255.0;
  if (!(t > 0)) return;
  uint8_t* p = img.px(x, y);
  p[0] = round_u8(p[0] * (1 - t) + t * src.r);
  p[1] = round_u8(p[1] * (1 - t) + t * src.g);
  p[2] = round_u8(p[2] * (1 - t) + t * src.b);
  p[3] = round_u8((p[3] / 255.0 * (1 - t) + t) * 255.0);
}

void fill_polygon(core::Image& img, const std::vector<Point>& poly, double grow, Rgba color) {
  if (poly.empty()) return;
  // One extra pixel leaves room for the soft edge, which reaches half a pixel past the grown
  // outline.
  const double m = std::max(grow, 0.0) + 1;
  double lx = poly[0].x, hx = poly[0].x, ly = poly[0].y, hy = poly[0].y;
  for (const auto& p : poly) lx = std::min(lx, p.x), hx = std::max(hx, p.x), ly = std::min(ly, p.y), hy = std::max(hy, p.y);
  Box b = clamp_box(img, lx - m, ly - m, hx + m, hy + m);
  const size_t n = poly.size();
  for (uint32_t y = b.y0; y < b.y1; ++y) {
    for (uint32_t x = b.x0; x < b.x1; ++x) {
      const Point s{x + 0.5, y + 0.5};
      double d = INFINITY;
      bool inside = false;
      for (size_t i = 0; i < n; ++i) {
        const Point a = poly[i], e = poly[(i + 1) % n];
        d = std::min(d, seg_distance(s, a, e));
        // Even-odd crossing test. The strict comparison counts a vertex level with s once per edge
        // pair that really crosses, and skips horizontal edges, which would divide by zero.
        if ((a.y > s.y) != (e.y > s.y)) {
          double cx = a.x + (s.y - a.y) / (e.y - a.y) * (e.x - a.x);
          if (cx > s.x) inside = !inside;
        }
      }
      const double sd = inside ? -d : d;
      // A centre exactly on the grown outline gets half coverage: grow 2 and sd 2 give 0.5.
      const double c = std::clamp(grow - sd + 0.5, 0.0, 1.0);
      if (c > 0) blend_pixel(img, x, y, Rgb{color.r, color.g, color.b}, round_u8(c * color.a));
    }
  }
}

std::vector<float> alpha_plane(const core::Image& img) {
  std::vector<float> out(size_t(img.width) * img.height);
  for (size_t i = 0; i < out.size(); ++i) out[i] = float(img.rgba[i * 4 + 3] / 255.0);
  return out;
}

void draw_disc_aa(core::Image& img, Point c, double radius, double alpha, Rgb color) {
  if (!(radius > 0) || !(alpha > 0)) return;
  for_disc_box(img, c, radius + 1, [&](uint32_t x, uint32_t y, double u) {
    if (!(u < radius)) return;
    const double q = 1 - (u / radius) * (u / radius);
    const double v = alpha * q * q;
    // Truncated, not rounded: radius 10, alpha 200 and u = 5 give 112.5, stored as 112.
    if (v >= 1) blend_pixel(img, x, y, color, uint8_t(std::trunc(std::min(v, 255.0))));
  });
}

void draw_ring_aa(core::Image& img, Point c, double radius, double width, Rgba color) {
  const double h = width / 2;
  for_disc_box(img, c, radius + h + 1, [&](uint32_t x, uint32_t y, double u) {
    const double cov = std::clamp(h - std::abs(u - radius) + 0.5, 0.0, 1.0);
    blend_pixel(img, x, y, Rgb{color.r, color.g, color.b}, round_u8(cov * color.a));
  });
}

void draw_line_aa(core::Image& img, Point a, Point b, double width, Rgba color) {
  if (!(width > 0) || color.a == 0) return;
  const double h = width / 2;
  Box box = clamp_box(img, std::min(a.x, b.x) - h - 1, std::min(a.y, b.y) - h - 1, std::max(a.x, b.x) + h + 1,
                      std::max(a.y, b.y) + h + 1);
  const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
  for (uint32_t y = box.y0; y < box.y1; ++y) {
    for (uint32_t x = box.x0; x < box.x1; ++x) {
      const double sx = x + 0.5, sy = y + 0.5;
      // Clamping t makes the round ends; a line of almost no length becomes a dot.
      const double t = l2 <= 1e-9 ? 0.0 : std::clamp(((sx - a.x) * dx + (sy - a.y) * dy) / l2, 0.0, 1.0);
      const double d = std::hypot(sx - (a.x + t * dx), sy - (a.y + t * dy));
      const double cov = std::clamp(h - d + 0.5, 0.0, 1.0);
      blend_pixel(img, x, y, Rgb{color.r, color.g, color.b}, round_u8(cov * color.a));
    }
  }
}

void draw_hard_disc(core::Image& img, Point c, double radius, double alpha, Rgb color) {
  for_disc_box(img, c, radius + 1, [&](uint32_t x, uint32_t y, double u) {
    const double cov = std::clamp(radius - u + 0.5, 0.0, 1.0);
    blend_pixel(img, x, y, color, round_u8(cov * alpha));
  });
}

}  // namespace exporter
