// The outputs of the X screen in XRandR's order. Only for code under linux/.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "janelas/pictures.h"

namespace janelas::x11 {

struct XrandrOutput {
  std::string name;
  bool active = false;  // connected and showing part of the screen
  ScreenRect rect;      // of its CRTC, when active
  uint32_t hz = 0;      // of the CRTC's current mode; 0 when it cannot be told
};

// None when the server has no RandR.
std::optional<std::vector<XrandrOutput>> xrandr_outputs(Display* d);

// The rectangles of the active outputs, or the whole screen without RandR.
std::vector<ScreenRect> monitor_rects(Display* d);

}  // namespace janelas::x11
