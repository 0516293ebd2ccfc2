// Where a capture ffmpeg takes its frames from: the screen source of one segment and how
// its frames reach system memory in BGRA. Windows uses the desktop-duplication source
// for a monitor and the graphics-capture source for a window, both inside the filter
// graph; X11 uses the x11grab input device. One OS file picks the form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recording/rec_state.h"

namespace recording {

struct CaptureSource {
  std::vector<std::string> input_args;  // arguments before "-filter_complex"
  std::string graph_head;               // the graph's source: a filter, or an input's label
  std::string to_memory;                // filters that bring frames to BGRA in system memory
};

// This system's source for `target`; w and h are the video size.
CaptureSource capture_source(const CaptureTarget& target, uint32_t fps, uint32_t w, uint32_t h,
                             uint32_t draw_mouse);

// ---- the forms, portable so both are checked everywhere ------------------------------

// A turned monitor (portrait, or upside down) is duplicated unturned: its region is
// taken from the unturned image and the frames are turned upright after they reach
// memory, so the take and the track share the desktop's own coordinates.
CaptureSource ddagrab_source(const CaptureTarget& target, uint32_t fps, uint32_t w, uint32_t h,
                             uint32_t draw_mouse);
// A region of a monitor of desktop size w x h, in the image that the output turns by
// `turn` degrees clockwise to show it.
janelas::Region unturned_region(const janelas::Region& r, uint32_t w, uint32_t h, uint32_t turn);

// An X11 grab: a desktop rectangle (monitor or region), or a whole window by its id.
struct X11Grab {
  std::string display;  // e.g. ":0"
  uint64_t window = 0;  // 0 for a desktop rectangle
  int32_t x = 0;
  int32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
};
// For a window the grab follows its current size and is scaled to the video size.
CaptureSource x11grab_source(const X11Grab& grab, uint32_t fps, uint32_t video_w, uint32_t video_h,
                             uint32_t draw_mouse);

}  // namespace recording
