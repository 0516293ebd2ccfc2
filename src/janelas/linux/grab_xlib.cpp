// Pixels from the X server: the root window for monitor previews, a window's own
// drawable for thumbnails.
#include <algorithm>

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

}  // namespace janelas
