// The export's own rasteriser: anti-aliased shapes on straight-alpha RGBA8 images.
// Coverage comes from the signed distance at the pixel centre; every primitive blends
// with the same rule.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image.h"
#include "export/motion.h"
#include "export/style.h"

namespace exporter {

struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
};

// Blends `src` over the pixel with an 8-bit alpha `a`; nothing when a is 0.
void blend_pixel(core::Image& img, uint32_t x, uint32_t y, Rgb src, uint8_t a);

// Anti-aliased fill of the closed polygon grown by `grow` (negative shrinks it).
void fill_polygon(core::Image& img, const std::vector<Point>& poly, double grow, Rgba color);
// The alpha channel as a plane of alpha / 255.
std::vector<float> alpha_plane(const core::Image& img);

// Soft disc whose alpha falls off from the centre: alpha * (1 - (u / r)^2)^2.
void draw_disc_aa(core::Image& img, Point c, double radius, double alpha, Rgb color);
void draw_ring_aa(core::Image& img, Point c, double radius, double width, Rgba color);
// A thick line with round ends.
void draw_line_aa(core::Image& img, Point a, Point b, double width, Rgba color);
// A hard disc with an anti-aliased edge.
void draw_hard_disc(core::Image& img, Point c, double radius, double alpha, Rgb color);

// "clamp(x)" of the drawing tables: limited to 0..255 and truncated.
uint8_t clamp_alpha(double x);

}  // namespace exporter
