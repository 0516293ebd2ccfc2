// The drawn cursor's motion: one position per output frame from the take's cursor
// samples and button events. Four engines: damped follow with click anchors (1),
// smooth (2, the default), faithful interpolation (3) and the anchored engine (any
// other value). Every lookup moves a caller-owned cursor forward instead of searching,
// so an engine is linear in frames plus samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "export/style.h"
#include "export/timing.h"
#include "recording/track_file.h"

namespace exporter {

using recording::TrackClick;
using recording::TrackSample;

struct Point {
  double x = 0;
  double y = 0;
};

// Point i is the cursor position of output frame i, in captured-area pixels.
using CursorPath = std::vector<Point>;

inline constexpr int64_t kMaxFrames = 41472000;  // 48 h at 240 frames per second

struct FrameGrid {
  int64_t frame_count = 1;
  double frame_dt = 1;  // s
  double t0_ms = 0;     // tracker time sampled for frame 0
  // Tracker time of frame i (not truncated).
  double time_ms(int64_t i) const { return double(i) * frame_dt * 1000.0 + t0_ms; }
};

// ceil(len * fps) frames (at least 1, at most kMaxFrames) starting at tracker time t0_ms.
FrameGrid make_frame_grid(double export_len, uint32_t fps, double t0_ms);
// Toward zero to a signed 64-bit integer, saturating; NaN gives 0.
int64_t truncate_ms(double t);

double smoothstep(double u);
double smootherstep(double u);

Point interp_samples_at(const std::vector<TrackSample>& samples, int64_t t_ms, size_t& cursor);
Point interp_path_at(const std::vector<double>& times, const std::vector<double>& xs, const std::vector<double>& ys,
                     size_t& cursor, double t_ms);
// A trailing mean followed by a leading mean over 2*half+1 values, in place.
void smooth_moving_average(int64_t half, std::vector<double>& values);
// Frames first..end-1 of the grid, each the samples' position at its truncated time.
std::vector<Point> interp_frames(const std::vector<TrackSample>& samples, int64_t first, int64_t end, double frame_dt,
                                 double t0_ms, size_t& cursor);

struct PressSpan {
  double start = 0;
  double end = 0;
};
struct RestSpan {
  double start = 0;
  double end = 0;
  double x = 0;
  double y = 0;
};
// Held buttons of at least 150 ms, sorted by start (stably, left, right, middle).
std::vector<PressSpan> collect_press_spans(const std::vector<TrackClick>& clicks, const std::vector<TrackClick>& ups);
// Runs of samples that stay within `radius` of their running mean for `min_ms` or more.
std::vector<RestSpan> find_rest_spans(const std::vector<TrackSample>& samples, double radius, double min_ms);

// Engine 2's moving-average half window: round((45 st + 25) / 8), at least 1.
int64_t smoothing_half_window(double st);
// The rests that overlap no press span (touching is not overlapping).
std::vector<RestSpan> rests_outside_presses(const std::vector<RestSpan>& rests, const std::vector<PressSpan>& presses);

// One step of the critically damped spring; no speed limit.
void smooth_damp_step(Point& pos, Point& vel, Point target, double smooth_time, double frame_dt);

struct ClickAnchor {
  double time = 0;  // s after t0_ms
  double x = 0;
  double y = 0;
  double ramp = 0;  // s
};
std::vector<ClickAnchor> collect_anchors(const std::vector<TrackClick>& clicks, const CursorPath& smoothed,
                                         const FrameGrid& grid);
// Pulls frames first..end-1 of `path` toward the winning anchor into `out`.
void anchor_path_to_clicks(const CursorPath& path, const std::vector<ClickAnchor>& anchors, double frame_dt,
                           int64_t first, int64_t end, CursorPath& out);

CursorPath damped_cursor_path(const std::vector<TrackSample>& samples, const std::vector<TrackClick>& clicks,
                              const FrameGrid& grid, double st);
CursorPath smooth_cursor_path(const std::vector<TrackSample>& samples, const std::vector<TrackClick>& clicks,
                              const std::vector<TrackClick>& ups, const FrameGrid& grid, double st);
CursorPath anchored_cursor_path(const std::vector<TrackSample>& samples, const std::vector<TrackClick>& clicks,
                                const std::vector<TrackClick>& ups, const FrameGrid& grid, double st);

// The grid of the cursor branch: output_fps frames over export_len, shifted by the lead.
FrameGrid cursor_frame_grid(const ExportTiming& timing, const StyleIn& style);
// Dispatches on motionEngine; needs at least one sample.
CursorPath compute_cursor_path(const recording::TrackFileIn& track, const StyleIn& style, const FrameGrid& grid);

}  // namespace exporter
