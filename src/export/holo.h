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
// The terms joined with "+"; empty means the spotlight is off. ffmpeg's expression
// parser takes at most 100 terms in one flat sum, so longer sums are grouped in halves,
// in parentheses, as deep as the logarithm of their number.
std::string holo_enable_expr(const std::vector<TrackHolo>& holos, double base_ms);
// The terms' sum in that form: "a+b" for two, "a+(b+c)" for three, and so on.
std::string grouped_sum(const std::vector<std::string>& terms);

// The graph scales the mask to twice the picture once and frames it with a margin of
// the same darkness, wide enough to hide the hole; each frame then cuts a window of the
// picture's size from it with the hole on the cursor. Wherever the cursor is, also
// beyond the picture's edge, the whole picture is darkened but for the hole.
uint32_t holo_side(uint32_t size);  // the mask's side for a picture side: at least 2
uint32_t holo_margin(uint32_t w, uint32_t h);
// The window's corner in the framed mask, on one axis, for the cursor's rounded
// position: the hole lands where an overlay of the scaled mask at cursor - size would
// put it in 4:2:0 (an even position), and a cursor far beyond the edge counts as just
// past the margin.
int64_t holo_window_offset(int64_t cursor, uint32_t size, uint32_t margin);

// Window lines ("crop@ho") from 0.2 s before each segment, opacity lines with the fades.
void write_holo_commands(const std::vector<TrackHolo>& holos, const CursorPath& path, double base_ms, double dt,
                         uint32_t w, uint32_t h, std::vector<SendCmd>& out);

}  // namespace exporter
