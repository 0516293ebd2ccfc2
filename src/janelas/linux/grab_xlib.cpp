// Pixels from the X server: the root window for monitor previews, a window's own
// drawable for thumbnails, and window icons from _NET_WM_ICON (X keeps no class or
// file icons, so those sources find none).
#include <X11/Xatom.h>

#include <algorithm>

#include "core/image.h"

#include "janelas/linux/x11_connection.h"
#include "janelas/linux/x11_window_system.h"
#include "janelas/screen_grab.h"

namespace janelas {

namespace {

class XlibScreenGrabber : public ScreenGrabber {
 public:
  core::Result<std::vector<uint8_t>> grab_scaled(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t tw,
                                                 uint32_t th) override {
    auto d = x11::open_display();
    if (!d) return core::Err("GetDC falhou");
    const int s = DefaultScreen(d.get());
    const int64_t sw = DisplayWidth(d.get(), s), sh = DisplayHeight(d.get(), s);
    // The root refuses reads past its edges; what lies outside the screen is black,
    // as a screen device context shows it.
    const int64_t x0 = std::clamp<int64_t>(x, 0, sw), y0 = std::clamp<int64_t>(y, 0, sh);
    const int64_t x1 = std::clamp<int64_t>(int64_t(x) + w, 0, sw), y1 = std::clamp<int64_t>(int64_t(y) + h, 0, sh);
    std::vector<uint8_t> full(size_t(w) * h * 4, 0);
    if (x1 > x0 && y1 > y0) {
      auto part = x11::read_bgrx(d.get(), DefaultRootWindow(d.get()), int(x0), int(y0), unsigned(x1 - x0),
                                 unsigned(y1 - y0));
      if (!part) return core::Err("GetDIBits falhou");
      const size_t pw = size_t(x1 - x0);
      for (int64_t row = y0; row < y1; ++row) {
        const uint8_t* src = &(*part)[size_t(row - y0) * pw * 4];
        std::copy(src, src + pw * 4, &full[(size_t(row - y) * w + size_t(x0 - x)) * 4]);
      }
    }
    return x11::scale_bgrx(full, w, h, tw, th);
  }
};

}  // namespace

std::unique_ptr<ScreenGrabber> make_screen_grabber() { return std::make_unique<XlibScreenGrabber>(); }

std::optional<std::vector<uint8_t>> X11WindowSystem::print_client(uint64_t w, uint32_t cw, uint32_t ch, uint32_t tw,
                                                                  uint32_t th) {
  if (!d_) return std::nullopt;
  // Under a compositing manager every window keeps its own pixels off screen, and this
  // reads them even where other windows cover it. Without one, covered parts were
  // never drawn anywhere: they come out as the server has them.
  auto pixels = x11::read_bgrx(d_.get(), Window(w), 0, 0, cw, ch);
  if (!pixels) return std::nullopt;
  return x11::scale_bgrx(*pixels, cw, ch, tw, th);
}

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
