// Monitors from XRandR: one adapter (index 0) whose outputs are XRandR's outputs in
// its order. X tells no PCI vendor, so the vendor word is always "GPU".
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <memory>

#include "janelas/display_adapters.h"
#include "janelas/linux/x11_connection.h"
#include "janelas/linux/xrandr_outputs.h"

namespace janelas {

namespace x11 {

namespace {
// XRandR hands out its replies as heap structures with their own free calls; these deleters let
// unique_ptr release them on each early return and on each turn of the output loop.
struct ResourcesFree {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct OutputInfoFree {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcInfoFree {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};

// Refresh rate is pixel clock over pixels per frame, rounded to the nearest whole number:
// 148500000 / (2200 × 1125) gives 60. Double scan sends each line twice, so it doubles the line
// total; an interlaced field carries half the lines, so it halves it. An unknown mode or a zero
// total gives 0, which also keeps the division from running on zero.
uint32_t mode_hz(const XRRScreenResources& res, RRMode id) {
  for (int i = 0; i < res.nmode; ++i) {
    const XRRModeInfo& m = res.modes[i];
    if (m.id != id) continue;
    double v_total = m.vTotal;
    if (m.modeFlags & RR_DoubleScan) v_total *= 2;
    if (m.modeFlags & RR_Interlace) v_total /= 2;
    if (m.hTotal == 0 || v_total == 0) return 0;
    return uint32_t(std::lround(double(m.dotClock) / (double(m.hTotal) * v_total)));
  }
  return 0;
}
}  // namespace

std::optional<std::vector<XrandrOutput>> xrandr_outputs(Display* d) {
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base)) return std::nullopt;
  ErrorTrap trap(d);
  // The "Current" call takes the configuration the server already holds instead of probing the
  // hardware again.
  std::unique_ptr<XRRScreenResources, ResourcesFree> res(XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
  if (!trap.ok() || !res) return std::nullopt;
  std::vector<XrandrOutput> out;
  for (int i = 0; i < res->noutput; ++i) {
    XrandrOutput o;
    std::unique_ptr<XRROutputInfo, OutputInfoFree> info(XRRGetOutputInfo(d, res.get(), res->outputs[i]));
    if (info) {
      o.name.assign(info->name, size_t(info->nameLen));
      // An output that is unplugged or has no CRTC is still added, as inactive, so positions in
      // the result match XRandR's own output indices.
      if (info->connection == RR_Connected && info->crtc != None) {
        std::unique_ptr<XRRCrtcInfo, CrtcInfoFree> crtc(XRRGetCrtcInfo(d, res.get(), info->crtc));
        if (crtc && crtc->mode != None) {
          o.active = true;
          // The sum is made in 64 bits because x is signed and width unsigned: for a monitor left
          // of the origin, x = -1920 and width 1920 give right = 0.
          o.rect = {crtc->x, crtc->y, int32_t(crtc->x + int64_t(crtc->width)),
                    int32_t(crtc->y + int64_t(crtc->height))};
          o.hz = mode_hz(*res, crtc->mode);
        }
      }
    }
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<ScreenRect> monitor_rects(Display* d) {
  std::vector<ScreenRect> rects;
  if (auto outputs = xrandr_outputs(d)) {
    for (const auto& o : *outputs) {
      if (o.active) rects.push_back(o.rect);
    }
  }
  // Reached without RandR and also when no output is active, so callers get at least one
  // rectangle.
  if (rects.empty()) {
    const int s = DefaultScreen(d);
    rects.push_back({0, 0, DisplayWidth(d, s), DisplayHeight(d, s)});
  }
  return rects;
}

}  // namespace x11

namespace {

class XrandrAdapter : public DisplayAdapter {
 public:
  explicit XrandrAdapter(const std::vector<x11::XrandrOutput>& outputs) : outputs_(outputs) {}
  std::optional<uint32_t> vendor_id() override { return std::nullopt; }
  OutputSlot output(uint32_t index) override {
    OutputSlot slot;
    if (index >= outputs_.size()) return slot;
    slot.exists = true;
    const auto& o = outputs_[index];
    slot.desc = OutputDesc{o.name, o.active, o.rect.left, o.rect.top, o.rect.right, o.rect.bottom};
    return slot;
  }

 private:
  // Borrowed from the XrandrAdapters that made this adapter, which must therefore outlive it.
  const std::vector<x11::XrandrOutput>& outputs_;
};

class XrandrAdapters : public DisplayAdapters {
 public:
  explicit XrandrAdapters(std::vector<x11::XrandrOutput> outputs) : outputs_(std::move(outputs)) {}
  std::unique_ptr<DisplayAdapter> adapter(uint32_t index) override {
    if (index != 0) return nullptr;
    return std::make_unique<XrandrAdapter>(outputs_);
  }
  // May return 0 for an active output whose mode gave no rate; list_monitors_from replaces that,
  // like a missing rate, with 60.
  std::optional<uint32_t> current_refresh_hz(const std::string& device_name) override {
    for (const auto& o : outputs_) {
      if (o.name == device_name && o.active) return o.hz;
    }
    return std::nullopt;
  }

 private:
  std::vector<x11::XrandrOutput> outputs_;
};

}  // namespace

// Null means no display or no RandR, and list_monitors_from turns it into an empty list.
std::unique_ptr<DisplayAdapters> make_display_adapters() {
  auto d = x11::open_display();
  if (!d) return nullptr;
  auto outputs = x11::xrandr_outputs(d.get());
  if (!outputs) return nullptr;
  // The outputs are read once; the connection is not needed to walk them.
  return std::make_unique<XrandrAdapters>(std::move(*outputs));
}

}  // namespace janelas
