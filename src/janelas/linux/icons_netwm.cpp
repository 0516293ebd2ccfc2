// Window icons from _NET_WM_ICON. X keeps no class or file icons, so the other icon
// sources find none.
#include <X11/Xatom.h>

#include "core/image.h"
#include "janelas/linux/x11_window_system.h"

namespace janelas {

namespace {

constexpr uint32_t kSide = 32;

bool better(uint64_t candidate, uint32_t current) {
  if (current == kSide) return false;
  if (candidate == kSide) return true;
  if (candidate > kSide) return current < kSide || candidate < current;
  return current < kSide && candidate > current;
}

// The 32 × 32 entry, else the smallest larger one, else the largest; none when the
// property is malformed.
std::optional<core::Image> pick_icon(const std::vector<unsigned long>& data) {
  std::optional<core::Image> best;
  size_t i = 0;
  while (i + 2 <= data.size()) {
    const uint64_t w = data[i], h = data[i + 1];
    i += 2;
    if (w == 0 || h == 0 || w > 4096 || h > 4096 || data.size() - i < w * h) break;
    const bool take = !best || better(w, best->width);
    if (take) {
      core::Image img{uint32_t(w), uint32_t(h)};
      for (size_t p = 0; p < w * h; ++p) {
        const uint32_t argb = uint32_t(data[i + p]);
        img.rgba[p * 4 + 0] = uint8_t(argb >> 16);
        img.rgba[p * 4 + 1] = uint8_t(argb >> 8);
        img.rgba[p * 4 + 2] = uint8_t(argb);
        img.rgba[p * 4 + 3] = uint8_t(argb >> 24);
      }
      best = std::move(img);
    }
    i += w * h;
  }
  return best;
}

}  // namespace

IconAttempt X11WindowSystem::icon(uint64_t w, IconSource source, const std::string&) {
  IconAttempt attempt;
  if (!d_ || source != IconSource::WindowMessage) return attempt;
  auto data = x11::cardinals(d_.get(), Window(w), x11::atom(d_.get(), "_NET_WM_ICON"), XA_CARDINAL, 1 << 22);
  if (!data) return attempt;
  auto img = pick_icon(*data);
  if (!img) return attempt;
  attempt.found = true;
  if (img->width != kSide || img->height != kSide) *img = core::resize_lanczos3(*img, kSide, kSide);
  // Drawn over black and over white, as the Windows side draws icons.
  IconPasses passes;
  passes.black.assign(kSide * kSide * 4, 0);
  passes.white.assign(kSide * kSide * 4, 0);
  for (size_t p = 0; p < kSide * kSide; ++p) {
    const unsigned a = img->rgba[p * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = img->rgba[p * 4 + (2 - c)] * a / 255;  // BGR order
      passes.black[p * 4 + size_t(c)] = uint8_t(v);
      passes.white[p * 4 + size_t(c)] = uint8_t(v + 255 - a);
    }
  }
  attempt.passes = std::move(passes);
  return attempt;
}

}  // namespace janelas
