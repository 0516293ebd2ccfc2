// The X11 stand-in for the Windows capture sources: x11grab from the display that the
// program runs on.
#include <cstdlib>

#include "recording/capture_source.h"
#include "recording/ffmpeg_features.h"

namespace recording {

namespace {

std::string display_name() {
  const char* d = std::getenv("DISPLAY");
  return d && *d ? std::string(d) : std::string(":0");
}

}  // namespace

CaptureSource capture_source(const CaptureTarget& target, uint32_t fps, uint32_t w, uint32_t h,
                             uint32_t draw_mouse) {
  X11Grab g;
  g.display = display_name();
  if (const auto* win = target.as_window()) {
    g.window = win->hwnd;
    return x11grab_source(g, fps, w, h, draw_mouse);
  }
  const MonitorTarget& m = *target.as_monitor();
  // The output's rectangle as the start listed it, or as the check before each later
  // segment found it (where it last was, when it is gone): listing again here costs a
  // round of X requests inside the start's answer.
  const janelas::MonitorGeom rect = m.desktop;
  g.x = rect.x;
  g.y = rect.y;
  g.w = rect.w;
  g.h = rect.h;
  if (m.region) {
    g.x = int32_t(int64_t(rect.x) + m.region->x);
    g.y = int32_t(int64_t(rect.y) + m.region->y);
    g.w = m.region->w;
    g.h = m.region->h;
  }
  return x11grab_source(g, fps, w, h, draw_mouse);
}

// x11grab is an input device, not a filter: only the encoders are asked for.
CaptureNeeds capture_needs(bool) { return {{}, {"libx264", "aac"}}; }

}  // namespace recording
