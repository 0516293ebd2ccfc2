// The monitors: every output attached to the desktop, adapter by adapter, and the live
// preview of a screen rectangle as a small JPEG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "janelas/display_adapters.h"
#include "janelas/records.h"
#include "janelas/screen_grab.h"

namespace janelas {

// "NVIDIA", "Intel", "AMD", or "GPU" for any other vendor id.
std::string vendor_word(uint32_t vendor_id);

// Walks `adapters` (null gives an empty list) in enumeration order.
std::vector<MonitorInfo> list_monitors_from(DisplayAdapters* adapters);

// The system's monitors. Keeps no state; callable from any thread.
std::vector<MonitorInfo> list_monitors_dxgi();

// Whether the rectangle shows some of `monitors` and is no larger than all of them
// together: a preview's buffers are bounded by what the screens really have, and the
// part of a rectangle off every screen comes out black.
bool on_some_monitor(const std::vector<MonitorInfo>& monitors, int32_t x, int32_t y, uint32_t w, uint32_t h);
inline constexpr const char* kOffScreenText = "A área pedida não está em nenhum monitor.";

// "data:image/jpeg;base64,..." of the screen rectangle (x, y, w, h) at a width of
// `larg` held to 64..960, or the failure's text.
core::Result<std::string> grab_monitor_preview(ScreenGrabber& grabber, int32_t x, int32_t y, uint32_t w, uint32_t h,
                                               uint32_t larg);
core::Result<std::string> grab_monitor_preview(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t larg);

}  // namespace janelas
