/*
 * Turns a platform's display adapters into a flat monitor list and makes preview pictures of
 * screen rectangles. Listing walks adapters and their outputs by index until each runs out,
 * keeping only outputs attached to the desktop. A preview first works out its target size, then
 * checks the rectangle against that list, and only then creates a grabber, whose pixels are
 * encoded as a JPEG data URL.
 */
#include "janelas/monitors.h"

#include <algorithm>

#include "janelas/pictures.h"

namespace janelas {

using core::Err;
using core::Result;

// The caller passes 0 when the adapter tells no vendor, which lands in the default.
std::string vendor_word(uint32_t vendor_id) {
  switch (vendor_id) {
    case 0x10DE: return "NVIDIA";
    case 0x8086: return "Intel";
    case 0x1002: return "AMD";
    default: return "GPU";
  }
}

std::vector<MonitorInfo> list_monitors_from(DisplayAdapters* adapters) {
  std::vector<MonitorInfo> out;
  if (!adapters) return out;
  for (uint32_t a = 0;; ++a) {
    auto adapter = adapters->adapter(a);
    if (!adapter) break;  // whatever the failure: what was found so far stands
    const std::string gpu = vendor_word(adapter->vendor_id().value_or(0));
    for (uint32_t o = 0;; ++o) {
      OutputSlot slot = adapter->output(o);
      if (!slot.exists) break;
      // Skipped outputs still use up an index, so with output 0 off and output 1 on, the entry
      // keeps output = 1.
      if (!slot.desc || !slot.desc->attached_to_desktop) continue;
      const OutputDesc& d = *slot.desc;
      const auto hz = adapters->current_refresh_hz(d.device_name);
      MonitorInfo m;
      m.geom.adapter = a;
      m.geom.output = o;
      m.geom.x = d.left;
      m.geom.y = d.top;
      // Computed in 64 bits so that extreme coordinates cannot overflow, and a reversed rectangle
      // gives 0 instead of wrapping to a huge size.
      m.geom.w = uint32_t(std::max<int64_t>(0, int64_t(d.right) - d.left));
      m.geom.h = uint32_t(std::max<int64_t>(0, int64_t(d.bottom) - d.top));
      m.primary = d.left == 0 && d.top == 0;
      m.gpu = gpu;
      // Only a missing or zero rate is replaced; a reported 1 Hz stays 1.
      m.hz = (hz && *hz != 0) ? *hz : 60;
      m.rotation = d.rotation;
      out.push_back(std::move(m));
    }
  }
  return out;
}

std::vector<MonitorInfo> list_monitors_dxgi() {
  // Kept alive for the whole walk, since an adapter may refer to data held by this object.
  auto adapters = make_display_adapters();
  return list_monitors_from(adapters.get());
}

// The rectangle must overlap a monitor, not merely touch its edge, and be no larger than the box
// around all monitors. With two 1920 × 1080 screens side by side, a width of 3840 passes and 3841
// fails.
bool on_some_monitor(const std::vector<MonitorInfo>& monitors, int32_t x, int32_t y, uint32_t w, uint32_t h) {
  int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
  bool overlaps = false;
  const int64_t x1 = int64_t(x) + w, y1 = int64_t(y) + h;
  for (const auto& m : monitors) {
    const auto& g = m.geom;
    const int64_t gx1 = int64_t(g.x) + g.w, gy1 = int64_t(g.y) + g.h;
    left = std::min<int64_t>(left, g.x);
    top = std::min<int64_t>(top, g.y);
    right = std::max(right, gx1);
    bottom = std::max(bottom, gy1);
    overlaps = overlaps || (x < gx1 && x1 > g.x && y < gy1 && y1 > g.y);
  }
  // Without monitors overlaps is false and the rest is not evaluated, so the starting extremes are
  // never subtracted.
  return overlaps && int64_t(w) <= right - left && int64_t(h) <= bottom - top;
}

// Does not check where the rectangle lies; the overload below does that before calling it.
Result<std::string> grab_monitor_preview(ScreenGrabber& grabber, int32_t x, int32_t y, uint32_t w, uint32_t h,
                                         uint32_t larg) {
  auto size = preview_picture_size(w, h, larg);
  if (!size) return Err(size.error());
  auto pixels = grabber.grab_scaled(x, y, w, h, size->w, size->h);
  if (!pixels) return Err(pixels.error());
  return bgrx_jpeg_data_url(*pixels, size->w, size->h, 60);
}

Result<std::string> grab_monitor_preview(int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t larg) {
  // Checked before the screen is touched: an empty or impossible rectangle fails
  // even where no screen can be reached.
  auto size = preview_picture_size(w, h, larg);
  if (!size) return Err(size.error());
  if (!on_some_monitor(list_monitors_dxgi(), x, y, w, h)) return Err(kOffScreenText);
  auto grabber = make_screen_grabber();
  return grab_monitor_preview(*grabber, x, y, w, h, larg);
}

}  // namespace janelas
