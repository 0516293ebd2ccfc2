// Grabbing a rectangle of the screen, scaled, for the monitor preview. One
// implementation per system (GDI on Windows, Xlib on Linux).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/result.h"

namespace janelas {

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  // The screen rectangle (x, y, w, h) in virtual-desktop pixels scaled onto tw × th:
  // rows top-down, 4 bytes a pixel (blue, green, red, unused). The error is a short
  // text ("GetDC falhou", "GetDIBits falhou").
  virtual core::Result<std::vector<uint8_t>> grab_scaled(int32_t x, int32_t y, uint32_t w, uint32_t h,
                                                         uint32_t tw, uint32_t th) = 0;
};

std::unique_ptr<ScreenGrabber> make_screen_grabber();

}  // namespace janelas
