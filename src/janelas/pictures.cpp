#include "janelas/pictures.h"

#include <algorithm>

#include "core/base64.h"

namespace janelas {

using core::Err;
using core::Result;

bool covers_monitor(const ScreenRect& window, const ScreenRect& monitor) {
  return window.left <= monitor.left && window.top <= monitor.top && window.right >= monitor.right &&
         window.bottom >= monitor.bottom;
}

namespace {

int64_t overlap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  return std::max<int64_t>(0, int64_t(std::min(a1, b1)) - std::max(a0, b0));
}

// Distance between two intervals along one axis (0 when they touch or overlap).
int64_t gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
  if (a1 < b0) return int64_t(b0) - a1;
  if (b1 < a0) return int64_t(a0) - b1;
  return 0;
}

}  // namespace

std::optional<ScreenRect> nearest_monitor(const ScreenRect& window, std::span<const ScreenRect> monitors) {
  std::optional<ScreenRect> best;
  int64_t best_area = -1;
  int64_t best_dist = 0;
  for (const auto& m : monitors) {
    const int64_t area = overlap(window.left, window.right, m.left, m.right) *
                         overlap(window.top, window.bottom, m.top, m.bottom);
    const int64_t dx = gap(window.left, window.right, m.left, m.right);
    const int64_t dy = gap(window.top, window.bottom, m.top, m.bottom);
    const int64_t dist = dx * dx + dy * dy;
    const bool better = !best || (area > 0 ? area > best_area : (best_area <= 0 && dist < best_dist));
    if (better) {
      best = m;
      best_area = area;
      best_dist = dist;
    }
  }
  return best;
}

Result<PictureSize> preview_picture_size(uint32_t w, uint32_t h, uint32_t larg) {
  if (w == 0 || h == 0) return Err("monitor sem dimensão");
  // The buffers below are sized from these numbers, which come from the page.
  if (w > MAX_SCREEN_SIDE || h > MAX_SCREEN_SIDE) {
    return Err("O monitor pedido (" + std::to_string(w) + " × " + std::to_string(h) +
               " pixels) é maior que qualquer tela possível.");
  }
  PictureSize p;
  p.w = std::min<uint32_t>(std::max<uint32_t>(larg, 64), 960);
  // Never taller than the rows it shows: a sliver of a screen is not stretched into a
  // buffer larger than the screen itself.
  p.h = uint32_t(std::clamp<uint64_t>(uint64_t(h) * p.w / w, 1, h));
  // A sliver of a monitor (1 wide, 30000 high) would still ask for a picture taller
  // than any screen.
  if (p.h > MAX_SCREEN_SIDE) {
    return Err("A prévia pedida (" + std::to_string(p.w) + " × " + std::to_string(p.h) +
               " pixels) é maior que qualquer tela possível.");
  }
  return p;
}

PictureSize thumb_picture_size(uint32_t cw, uint32_t ch, uint32_t larg) {
  PictureSize p;
  p.w = std::min<uint32_t>(std::min<uint32_t>(std::max<uint32_t>(larg, 64), cw), 640);
  p.h = uint32_t(std::max<uint64_t>(cw ? uint64_t(ch) * p.w / cw : 0, 1));
  return p;
}

Result<std::string> bgrx_jpeg_data_url(std::span<const uint8_t> bgrx, uint32_t w, uint32_t h, int quality) {
  const size_t pixels = size_t(w) * h;
  if (bgrx.size() / 4 < pixels) return Err("buffer inválido");
  core::Image img(w, h);
  for (size_t i = 0; i < pixels; ++i) {
    img.rgba[i * 4 + 0] = bgrx[i * 4 + 2];
    img.rgba[i * 4 + 1] = bgrx[i * 4 + 1];
    img.rgba[i * 4 + 2] = bgrx[i * 4 + 0];
    img.rgba[i * 4 + 3] = 255;
  }
  auto jpeg = core::encode_jpeg(img, quality);
  if (!jpeg) return Err(jpeg.error());
  return "data:image/jpeg;base64," + core::base64_encode(*jpeg);
}

Result<std::string> png_data_url(const core::Image& img) {
  auto png = core::encode_png(img);
  if (!png) return Err(png.error());
  return "data:image/png;base64," + core::base64_encode(*png);
}

}  // namespace janelas
