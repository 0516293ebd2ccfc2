// Draws the application icon: a rounded square in the brand gradient (#4dd0ff,
// #6d5efc, #ff5ea8 at 135 degrees) with a white ring around a recording-red dot.
//   ondara-draw-icon OUT.png [SIZE]
// scripts/make-icons runs it; the PNG it writes is what the program compiles in.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/files.h"
#include "core/image.h"

namespace {

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Coverage of a pixel from a signed distance (negative inside), one pixel wide.
double cover(double d) { return std::clamp(0.5 - d, 0.0, 1.0); }

double rounded_square(double x, double y, double half, double radius) {
  double qx = std::abs(x) - (half - radius), qy = std::abs(y) - (half - radius);
  double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0) - radius;
}

void over(uint8_t* p, Rgb c, double a) {
  double da = p[3] / 255.0;
  double oa = a + da * (1 - a);
  if (oa <= 0) return;
  p[0] = uint8_t(std::lround((c.r * a + p[0] * da * (1 - a)) / oa));
  p[1] = uint8_t(std::lround((c.g * a + p[1] * da * (1 - a)) / oa));
  p[2] = uint8_t(std::lround((c.b * a + p[2] * da * (1 - a)) / oa));
  p[3] = uint8_t(std::lround(oa * 255));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ondara-draw-icon OUT.png [SIZE]\n");
    return 2;
  }
  const uint32_t n = argc > 2 ? uint32_t(std::stoul(argv[2])) : 512;
  const double s = n / 512.0;
  const Rgb blue{0x4d, 0xd0, 0xff}, violet{0x6d, 0x5e, 0xfc}, pink{0xff, 0x5e, 0xa8};
  const Rgb white{255, 255, 255}, red{0xff, 0x3b, 0x30};
  core::Image img(n, n);
  for (uint32_t py = 0; py < n; ++py) {
    for (uint32_t px = 0; px < n; ++px) {
      double x = (px + 0.5) - n / 2.0, y = (py + 0.5) - n / 2.0;
      uint8_t* p = img.px(px, py);
      double body = cover(rounded_square(x, y, 240 * s, 112 * s));
      if (body <= 0) continue;
      double t = std::clamp(((px + 0.5) + (py + 0.5)) / (2.0 * n), 0.0, 1.0);
      Rgb bg = t < 0.5 ? mix(blue, violet, t * 2) : mix(violet, pink, (t - 0.5) * 2);
      over(p, bg, body);
      double r = std::hypot(x, y);
      over(p, white, cover(std::abs(r - 150 * s) - 26 * s) * body);
      over(p, red, cover(r - 86 * s) * body);
    }
  }
  auto png = core::encode_png(img);
  if (!png) {
    std::fprintf(stderr, "ondara-draw-icon: %s\n", png.error().c_str());
    return 1;
  }
  auto w = core::write_file(core::u8path(argv[1]), std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  if (!w) {
    std::fprintf(stderr, "ondara-draw-icon: %s\n", w.error().c_str());
    return 1;
  }
  return 0;
}
