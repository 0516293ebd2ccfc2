// The live monitor preview: a small JPEG of a screen rectangle.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"
#include "janelas/screen_grab.h"

namespace janelas {

// "data:image/jpeg;base64,..." of the screen rectangle (x, y, w, h) at a width of
// `larg` held to 64..960, or the failure's text.
core::Result<std::string> grab_monitor_preview(ScreenGrabber& grabber, int32_t x, int32_t y, uint32_t w, uint32_t h,
                                               uint32_t larg);
core::Result<std::string> grab_monitor_preview(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t larg);

}  // namespace janelas
