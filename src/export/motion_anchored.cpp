// The anchored engine: instead of smoothing the recorded path it scripts the cursor
// from anchors (held buttons, dwells) with eased transitions along a thinned-out copy
// of the recorded path between them.
#include <algorithm>
#include <cmath>
#include <optional>

#include "export/motion.h"

namespace exporter {

namespace {

// Times are tracker milliseconds. Only a plain dwell is drawn at x, y; presses (stored with 0, 0)
// and merged dwells follow the samples instead.
struct MotionAnchor {
  double start = 0;
  double end = 0;
  double x = 0;
  double y = 0;
  bool is_press = false;
  bool is_merged = false;
};

// The polyline travelled in the gap before an anchor, or after the last one. points and lengths
// have one entry each per vertex.
struct TransitionPath {
  std::vector<Point> points;
  std::vector<double> lengths;  // cumulative, lengths[0] = 0
  double t_start = 0;
  double t_end = 0;
};

// Needs spans sorted by start. Touching spans join too, so 100-300 and 300-500 become 100-500. The
// result is disjoint with ascending ends, which the binary search in build_anchors relies on.
std::vector<PressSpan> merge_presses(const std::vector<PressSpan>& spans) {
  std::vector<PressSpan> merged;
  for (const auto& s : spans) {
    if (!merged.empty() && s.start <= merged.back().end)
      merged.back().end = std::max(merged.back().end, s.end);
    else
      merged.push_back(s);
  }
  return merged;
}

std::vector<MotionAnchor> build_anchors(const std::vector<TrackSample>& samples, const std::vector<TrackClick>& clicks,
                                        const std::vector<TrackClick>& ups, double st) {
  // With st = 0.5 the radius is 12 px and a piece must last 180 ms.
  const double radius = 16 * st + 4;
  const double min_piece = 120 * st + 120;
  const auto presses = merge_presses(collect_press_spans(clicks, ups));

  std::vector<MotionAnchor> dwells;
  for (const auto& r : find_rest_spans(samples, radius, min_piece)) {
    // Rests less than 250 ms and three radii apart become one dwell. It takes the later rest's
    // point, so the next rest is compared with that one and a chain of rests may wander.
    if (!dwells.empty() && r.start < dwells.back().end + 250 &&
        std::hypot(r.x - dwells.back().x, r.y - dwells.back().y) < 3 * radius) {
      auto& last = dwells.back();
      last.end = r.end;
      last.x = r.x;
      last.y = r.y;
      last.is_merged = true;
    } else {
      dwells.push_back({r.start, r.end, r.x, r.y, false, false});
    }
  }

  std::vector<MotionAnchor> anchors;
  for (const auto& d : dwells) {
    // Merged presses are disjoint and ordered, so cutting them out one after another
    // leaves the pieces in time order; only the presses that reach into the dwell matter.
    auto it = std::lower_bound(presses.begin(), presses.end(), d.start,
                               [](const PressSpan& p, double v) { return p.end <= v; });
    // Walks the dwell from press to press. With a 180 ms minimum, a dwell of 0-1000 cut by a press
    // of 300-400 leaves 0-300 and 400-1000; shorter leftovers are dropped.
    double piece_start = d.start;
    for (; it != presses.end() && it->start < d.end; ++it) {
      if (it->end <= piece_start) continue;
      if (std::min(d.end, it->start) - piece_start >= min_piece && it->start > piece_start)
        anchors.push_back({piece_start, std::min(d.end, it->start), d.x, d.y, false, d.is_merged});
      piece_start = std::max(piece_start, it->end);
    }
    if (d.end - piece_start >= min_piece) anchors.push_back({piece_start, d.end, d.x, d.y, false, d.is_merged});
  }
  for (const auto& p : presses) anchors.push_back({p.start, p.end, 0, 0, true, false});
  std::stable_sort(anchors.begin(), anchors.end(),
                   [](const MotionAnchor& a, const MotionAnchor& b) { return a.start < b.start; });
  const double long_dwell = 120 * st + 200;
  // Ending a long dwell 60 ms early leaves time for a transition even when a press follows at
  // once: at st = 0.5 the limit is 260 ms, so a piece of 0-300 ends at 240. A shorter piece keeps
  // its end, and the press's chase covers the distance.
  for (auto& a : anchors)
    if (!a.is_press && a.end - a.start > long_dwell) a.end -= 60;
  return anchors;
}

// Used when there is nothing to anchor on: each frame closes a fixed share of the distance to the
// recorded position, with a time constant of 50 ms. Deriving k from the frame length keeps the lag
// alike at other frame rates; at 60 fps it is about 0.28.
CursorPath fallback_follow(const std::vector<TrackSample>& samples, const FrameGrid& grid) {
  size_t cursor = 0;
  Point pos = interp_samples_at(samples, truncate_ms(grid.t0_ms), cursor);
  const double k = 1 - std::exp(-grid.frame_dt / 0.05);
  CursorPath out;
  out.reserve(size_t(grid.frame_count));
  for (int64_t i = 0; i < grid.frame_count; ++i) {
    Point target = interp_samples_at(samples, truncate_ms(grid.time_ms(i)), cursor);
    pos.x += (target.x - pos.x) * k;
    pos.y += (target.y - pos.y) * k;
    out.push_back(pos);
  }
  return out;
}

}  // namespace

// Frames must be computed in order, since each starts from the position drawn before it. Anchor k
// is the current or next one, and a frame outside it lies in gap k, whose path is built once on
// the first frame there and then walked by eased distance.
CursorPath anchored_cursor_path(const std::vector<TrackSample>& samples, const std::vector<TrackClick>& clicks,
                                const std::vector<TrackClick>& ups, const FrameGrid& grid, double st) {
  const auto anchors = build_anchors(samples, clicks, ups, st);
  if (anchors.empty()) return fallback_follow(samples, grid);

  const size_t A = anchors.size();
  const double step_ms = 120 * st + 60;
  const double dt = grid.frame_dt;
  // A anchors have A + 1 gaps, counting those before the first and after the last.
  std::vector<std::optional<TransitionPath>> cache(A + 1);
  size_t k = 0;
  size_t c_anchor = 0, c_trans = 0;
  size_t seg = 1;  // search position along the current transition
  std::optional<size_t> seg_gap;
  std::optional<Point> prev;
  CursorPath out;
  out.reserve(size_t(grid.frame_count));

  for (int64_t i = 0; i < grid.frame_count; ++i) {
    const double t = grid.time_ms(i);
    while (k < A && t >= anchors[k].end) ++k;
    Point pos;
    if (k < A && t >= anchors[k].start) {
      const auto& a = anchors[k];
      if (a.is_press || a.is_merged) {
        Point target = interp_samples_at(samples, truncate_ms(t), c_anchor);
        Point p0 = prev ? *prev : target;
        if (a.is_press) {
          double d = std::hypot(target.x - p0.x, target.y - p0.y);
          if (d == 0) {
            pos = p0;
          } else {
            // Chase at up to 1000 px/s, never more than 3200 px per second of press left.
            double remaining = std::max((a.end - t) / 1000 - dt, 0.0);
            // The second bound rises as the release nears. At 60 fps and 500 px away the usual
            // step is 16.7 px, but with 0.1 s remaining only 320 px can still be covered, so the
            // step is 180. With no time remaining the step is the whole distance.
            double step = std::max(std::min(1000 * dt, d), std::max(d - 3200 * remaining, 0.0));
            step = std::min(step, d);
            pos = {p0.x + step * (target.x - p0.x) / d, p0.y + step * (target.y - p0.y) / d};
          }
        } else {
          // A time constant of 0.25 s: at 60 fps about 6% of the distance per frame, so small
          // moves within a merged dwell show as a slow drift.
          double f = 1 - std::exp(-4 * dt);
          pos = {p0.x + (target.x - p0.x) * f, p0.y + (target.y - p0.y) * f};
        }
      } else {
        pos = {a.x, a.y};
      }
    } else {
      Point current = prev ? *prev : interp_samples_at(samples, truncate_ms(t), c_trans);
      if (!cache[k]) {
        TransitionPath tp;
        // Gap k begins where the anchor before it ended, which may be slightly earlier than the
        // first frame that falls in it.
        tp.t_start = k > 0 ? anchors[k - 1].end : std::min(grid.t0_ms, anchors[0].start);
        Point end_point;
        if (k < A) {
          tp.t_end = anchors[k].start;
          // The end point is looked up before the waypoints, which lie earlier in time, so the two
          // need separate forward-only cursors.
          size_t fresh = 0;
          end_point = anchors[k].is_press || anchors[k].is_merged
                          ? interp_samples_at(samples, truncate_ms(tp.t_end), fresh)
                          : Point{anchors[k].x, anchors[k].y};
        } else {
          // At least 1 ms long, so the end stays after the start when the last anchor outlasts the
          // final frame.
          tp.t_end = std::max(grid.time_ms(grid.frame_count - 1), tp.t_start + 1);
          size_t fresh = 0;
          end_point = interp_samples_at(samples, truncate_ms(tp.t_end), fresh);
        }
        // Starting from the drawn position, not the recorded one, avoids a jump on leaving an
        // anchor.
        tp.points.push_back(current);
        size_t wp = 0;
        // Stopping half a step before the end avoids a very short last leg. At st = 0.5 the step
        // is 120 ms, so a 400 ms gap gets waypoints at 120 and 240 but not 360.
        for (double m = tp.t_start + step_ms; m < tp.t_end - step_ms / 2; m += step_ms)
          tp.points.push_back(interp_samples_at(samples, truncate_ms(m), wp));
        tp.points.push_back(end_point);
        tp.lengths.push_back(0);
        for (size_t j = 1; j < tp.points.size(); ++j)
          tp.lengths.push_back(tp.lengths.back() + std::hypot(tp.points[j].x - tp.points[j - 1].x,
                                                              tp.points[j].y - tp.points[j - 1].y));
        cache[k] = std::move(tp);
      }
      const auto& tp = *cache[k];
      // seg indexes one polyline only, so it starts over with each new gap.
      if (seg_gap != k) {
        seg_gap = k;
        seg = 1;
      }
      const double total = tp.lengths.back();
      if (total <= 0) {
        pos = tp.points[0];
      } else {
        double u = (t - tp.t_start) / std::max(tp.t_end - tp.t_start, 1.0);
        // Easing applies to distance along the whole path, so the recorded speed between waypoints
        // is not reproduced.
        double e = smootherstep(u) * total;
        // e never falls within a gap, so the segment index only moves forward.
        const size_t last = tp.points.size() - 1;
        while (seg < last && tp.lengths[seg] < e) ++seg;
        // With lengths 0, 100, 300 and e = 150, seg is 2 and f is 0.25. The 1e-9 floor avoids
        // dividing by zero on a leg between equal points.
        double f = std::clamp((e - tp.lengths[seg - 1]) / std::max(tp.lengths[seg] - tp.lengths[seg - 1], 1e-9), 0.0, 1.0);
        pos = {tp.points[seg - 1].x + f * (tp.points[seg].x - tp.points[seg - 1].x),
               tp.points[seg - 1].y + f * (tp.points[seg].y - tp.points[seg - 1].y)};
      }
    }
    out.push_back(pos);
    prev = pos;
  }
  return out;
}

}  // namespace exporter
