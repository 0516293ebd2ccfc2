// Lanczos3 resampling, separable: one pass along the rows into a float buffer, one pass
// down the columns back to bytes. Each channel, alpha included, is filtered on its own
// (straight alpha, as the sprites and previews are made).
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/image.h"
#include "core/panic.h"

namespace core {

namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos3(double x) {
  x = std::fabs(x);
  return x < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// The taps of every output sample along one axis: source indices first..first+count-1
// with their weights, which sum to 1.
struct Axis {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<size_t> offset;  // into weights
  std::vector<float> weights;
};

Axis make_axis(uint32_t src_n, uint32_t dst_n) {
  Axis a;
  a.first.resize(dst_n);
  a.count.resize(dst_n);
  a.offset.resize(dst_n);
  if (src_n == dst_n) {  // exactly the source, without rounding noise from the kernel
    for (uint32_t i = 0; i < dst_n; ++i) {
      a.first[i] = i;
      a.count[i] = 1;
      a.offset[i] = i;
    }
    a.weights.assign(dst_n, 1.0f);
    return a;
  }
  const double scale = double(src_n) / dst_n;
  // When shrinking, the kernel is stretched by the factor so that it low-passes instead
  // of skipping source pixels.
  const double stretch = std::max(scale, 1.0);
  const double support = kLobes * stretch;
  std::vector<double> w;
  for (uint32_t i = 0; i < dst_n; ++i) {
    const double centre = (i + 0.5) * scale - 0.5;  // in source pixel centres
    const auto lo = int64_t(std::max(std::ceil(centre - support), 0.0));
    const auto hi = int64_t(std::min(std::floor(centre + support), double(src_n - 1)));
    w.clear();
    double sum = 0.0;
    for (int64_t j = lo; j <= hi; ++j) {
      w.push_back(lanczos3((double(j) - centre) / stretch));
      sum += w.back();
    }
    // Taps past the edges are left out, so the weights that remain are rescaled.
    a.first[i] = uint32_t(lo);
    a.count[i] = uint32_t(w.size());
    a.offset[i] = a.weights.size();
    for (double v : w) a.weights.push_back(float(v / sum));
  }
  return a;
}

uint8_t to_byte(float v) {
  // Lanczos overshoots next to sharp edges; clamp before the cast so nothing wraps.
  return uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}

}  // namespace

Image resize_lanczos3(const Image& src, uint32_t width, uint32_t height) {
  if (src.rgba.size() != size_t(src.width) * src.height * 4) {
    panic("resize_lanczos3: image buffer does not match its size");
  }
  Image dst(width, height);
  // Nothing to sample, or nothing to fill: the (transparent black) image of that size.
  if (src.width == 0 || src.height == 0 || width == 0 || height == 0) return dst;
  if (src.width == width && src.height == height) return src;

  const Axis ax = make_axis(src.width, width);
  const Axis ay = make_axis(src.height, height);

  // Rows: src.height rows of `width` pixels, in float.
  const size_t row = size_t(width) * 4;
  std::vector<float> mid(size_t(src.height) * row);
  for (uint32_t y = 0; y < src.height; ++y) {
    const uint8_t* in = src.px(0, y);
    float* out = &mid[y * row];
    for (uint32_t x = 0; x < width; ++x) {
      const float* w = &ax.weights[ax.offset[x]];
      const uint8_t* p = in + size_t(ax.first[x]) * 4;
      float r = 0, g = 0, b = 0, al = 0;
      for (uint32_t k = 0; k < ax.count[x]; ++k, p += 4) {
        r += w[k] * p[0];
        g += w[k] * p[1];
        b += w[k] * p[2];
        al += w[k] * p[3];
      }
      out[x * 4 + 0] = r;
      out[x * 4 + 1] = g;
      out[x * 4 + 2] = b;
      out[x * 4 + 3] = al;
    }
  }

  // Columns: each output row is a weighted sum of whole rows of `mid`.
  std::vector<float> acc(row);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = &ay.weights[ay.offset[y]];
    for (uint32_t k = 0; k < ay.count[y]; ++k) {
      const float* in = &mid[(size_t(ay.first[y]) + k) * row];
      for (size_t i = 0; i < row; ++i) acc[i] += w[k] * in[i];
    }
    uint8_t* out = dst.px(0, y);
    for (size_t i = 0; i < row; ++i) out[i] = to_byte(acc[i]);
  }
  return dst;
}

}  // namespace core
