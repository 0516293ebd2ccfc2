// The spotlight: a static mask with a soft round hole, laid over the video at the
// cursor by timed commands, faded by an opacity command and switched on around its
// segments by an enable expression.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/image.h"
#include "export/motion.h"
#include "export/sendcmd_files.h"
#include "recording/track_file.h"

namespace exporter {

using recording::TrackHolo;

// Black at alpha 158, max(w, 2) x max(h, 2), with a hole of radius min(w, h) / 12 and a
// 6-pixel edge at its centre.
core::Image render_holo_mask(uint32_t w, uint32_t h);

// From 0.1 s before each segment to 0.1 s after it, in output seconds; segments that
// end before the output starts give none.
struct HoloWindow {
  double from, to;
};
std::vector<HoloWindow> holo_windows(const std::vector<TrackHolo>& holos, double base_ms);
// "between(t,{:.3},{:.3})" for each window.
std::vector<std::string> holo_between_terms(const std::vector<TrackHolo>& holos, double base_ms);
// The terms joined with "+"; empty means the spotlight is off.
std::string holo_enable_expr(const std::vector<TrackHolo>& holos, double base_ms);

// Position lines from 0.2 s before each segment, opacity lines with the fades.
void write_holo_commands(const std::vector<TrackHolo>& holos, const CursorPath& path, double base_ms, double dt,
                         uint32_t w, uint32_t h, std::vector<SendCmd>& out);

}  // namespace exporter
