// Engines 1 (damped follow with click anchors), 2 (smooth, standing on each click when it
// shows) and 3 (faithful), and the
// dispatch on the style's motionEngine.
#include <algorithm>
#include <cmath>

#include "export/motion.h"

namespace exporter {

namespace {

double length(Point p) { return std::hypot(p.x, p.y); }
Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }

// For each rest or press, the samples whose time lies in [lo, hi]. Sample times come
// from the tracker in order, so a binary search finds the first one; an unordered list
// is scanned whole.
template <class F>
void for_samples_in(const std::vector<double>& T, bool sorted, double lo, double hi, F&& f) {
  size_t i = sorted ? size_t(std::lower_bound(T.begin(), T.end(), lo) - T.begin()) : 0;
  for (; i < T.size(); ++i) {
    if (T[i] > hi) {
      if (sorted) break;
      continue;
    }
    if (T[i] >= lo) f(i);
  }
}

}  // namespace

// A rest overlaps a press when rest.start < press.end and rest.end > press.start.
std::vector<RestSpan> rests_outside_presses(const std::vector<RestSpan>& rests, const std::vector<PressSpan>& presses) {
  // presses are sorted by start; the running maximum of their ends answers "does any
  // press that starts before this rest's end reach past its start".
  std::vector<double> max_end(presses.size());
  double m = -INFINITY;
  for (size_t k = 0; k < presses.size(); ++k) max_end[k] = m = std::max(m, presses[k].end);
  std::vector<RestSpan> out;
  for (const auto& r : rests) {
    size_t n = size_t(std::lower_bound(presses.begin(), presses.end(), r.end,
                                       [](const PressSpan& p, double v) { return p.start < v; }) -
                      presses.begin());
    if (n > 0 && max_end[n - 1] > r.start) continue;
    out.push_back(r);
  }
  return out;
}

int64_t smoothing_half_window(double st) { return std::max<int64_t>(int64_t(std::round((45 * st + 25) * 0.125)), 1); }

std::vector<ClickAnchor> collect_anchors(const std::vector<TrackClick>& clicks, const CursorPath& smoothed,
                                         const FrameGrid& grid) {
  std::vector<ClickAnchor> anchors;
  anchors.reserve(clicks.size());
  for (const auto& c : clicks) {
    ClickAnchor a;
    a.time = (double(c.t) - grid.t0_ms) / 1000.0;
    a.x = c.x;
    a.y = c.y;
    double jd = std::round((a.time - 0.18) / grid.frame_dt);
    int64_t j = jd > 0 ? int64_t(std::min(jd, double(grid.frame_count - 1))) : 0;
    double d = length(sub(Point{a.x, a.y}, smoothed[size_t(j)]));
    a.ramp = 0.18 + 0.37000000000000005 * std::min(1.0, d / 700.0);
    anchors.push_back(a);
  }
  return anchors;
}

void anchor_path_to_clicks(const CursorPath& path, const std::vector<ClickAnchor>& anchors, double frame_dt,
                           int64_t first, int64_t end, CursorPath& out) {
  // A sweep over the anchors ordered by when they become active keeps each frame's
  // work to the few anchors around it.
  std::vector<size_t> order(anchors.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return anchors[a].time - anchors[a].ramp < anchors[b].time - anchors[b].ramp;
  });
  std::vector<size_t> active;
  size_t next = 0;
  for (int64_t i = first; i < end; ++i) {
    const double s = double(i) * frame_dt;
    while (next < order.size() && anchors[order[next]].time - anchors[order[next]].ramp <= s) active.push_back(order[next++]);
    std::erase_if(active, [&](size_t k) { return s > anchors[k].time + 0.18; });
    // The greatest weight wins; among equal weights the one first in the click list.
    std::optional<size_t> win;
    double win_w = 0;
    for (size_t k : active) {
      const auto& a = anchors[k];
      if (!(a.time - a.ramp <= s && s <= a.time + 0.18)) continue;
      double w = s <= a.time ? smoothstep((s - (a.time - a.ramp)) / a.ramp) : 1.0 - smoothstep((s - a.time) / 0.18);
      if (!win || w > win_w || (w == win_w && k < *win)) {
        win = k;
        win_w = w;
      }
    }
    Point p = path[size_t(i)];
    if (win) {
      p.x += win_w * (anchors[*win].x - p.x);
      p.y += win_w * (anchors[*win].y - p.y);
    }
    out[size_t(i)] = p;
  }
}

CursorPath damped_cursor_path(const std::vector<TrackSample>& samples, const std::vector<TrackClick>& clicks,
                              const FrameGrid& grid, double st) {
  size_t cursor = 0;
  Point pos = interp_samples_at(samples, truncate_ms(grid.t0_ms), cursor);
  Point vel;
  CursorPath smoothed;
  smoothed.reserve(size_t(grid.frame_count));
  for (int64_t i = 0; i < grid.frame_count; ++i) {
    Point target = interp_samples_at(samples, truncate_ms(grid.time_ms(i)), cursor);
    smooth_damp_step(pos, vel, target, st, grid.frame_dt);
    smoothed.push_back(pos);
  }
  auto anchors = collect_anchors(clicks, smoothed, grid);
  CursorPath out(smoothed.size());
  anchor_path_to_clicks(smoothed, anchors, grid.frame_dt, 0, grid.frame_count, out);
  return out;
}

CursorPath smooth_cursor_path(const std::vector<TrackSample>& samples, const std::vector<TrackClick>& clicks,
                              const std::vector<TrackClick>& ups, const FrameGrid& grid, double st) {
  const auto presses = collect_press_spans(clicks, ups);
  const size_t n = samples.size();
  std::vector<double> T(n), X(n), Y(n);
  for (size_t i = 0; i < n; ++i) T[i] = samples[i].t, X[i] = samples[i].x, Y[i] = samples[i].y;
  const bool sorted = std::is_sorted(T.begin(), T.end());

  const int64_t half = smoothing_half_window(st);
  smooth_moving_average(half, X);
  smooth_moving_average(half, Y);

  // Dwells pull the smoothed path onto their mean point, easing over 70 ms each side.
  auto rests = rests_outside_presses(find_rest_spans(samples, 14 * st + 4, 130 * st + 130), presses);
  for (const auto& r : rests) {
    for_samples_in(T, sorted, r.start - 70, r.end + 70, [&](size_t i) {
      double w = T[i] < r.start ? smoothstep((T[i] - (r.start - 70)) / 70)
                 : T[i] > r.end ? 1 - smoothstep((T[i] - r.end) / 70)
                                : 1.0;
      X[i] += (r.x - X[i]) * w;
      Y[i] += (r.y - Y[i]) * w;
    });
  }
  // A drag follows the hand exactly.
  for (const auto& p : presses)
    for_samples_in(T, sorted, p.start, p.end, [&](size_t i) { X[i] = samples[i].x, Y[i] = samples[i].y; });

  // The spring over the frames; with anchors, the drawn cursor eases onto each button-down
  // point over the anchor's ramp and stands on it from the first frame at or after the
  // press (where the export shows the click), and the spring carries on from there. Without
  // that, a click right after a quick jump showed its ring well ahead of the cursor.
  auto run = [&](const std::vector<ClickAnchor>& anchors) {
    std::vector<size_t> order(anchors.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return anchors[a].time < anchors[b].time; });
    size_t next_anchor = 0;
    size_t c_start = 0, c_base = 0, c_ahead = 0, c_behind = 0, c_lead_ahead = 0, c_lead_behind = 0;
    auto P = [&](size_t& c, double t) { return interp_path_at(T, X, Y, c, t); };
    Point pos = P(c_start, grid.t0_ms), vel;
    double s = 0;
    size_t next_press = 0;
    double reach = -INFINITY;  // latest end + 40 among the presses begun by now
    CursorPath out;
    out.reserve(size_t(grid.frame_count));
    for (int64_t i = 0; i < grid.frame_count; ++i) {
      const double t = grid.time_ms(i);
      while (next_press < presses.size() && presses[next_press].start - 40 <= t)
        reach = std::max(reach, presses[next_press++].end + 40);
      const double pressed = t <= reach ? 1.0 : 0.0;

      Point base = P(c_base, t);
      Point a1 = P(c_ahead, t + 16), a0 = P(c_behind, t - 16);
      Point va{(a1.x - a0.x) * 31.25, (a1.y - a0.y) * 31.25};
      s += (pressed - s) * std::min(grid.frame_dt / 0.12, 1.0);
      const double st_eff = 0.055 * s + st * (1 - s);
      const double lead_s = (1 - s) * st_eff;
      Point b1 = P(c_lead_ahead, t + lead_s * 1000 + 16), b0 = P(c_lead_behind, t + lead_s * 1000 - 16);
      Point vb{(b1.x - b0.x) * 31.25, (b1.y - b0.y) * 31.25};
      const double la = length(va), lb = length(vb);
      const double ratio = la > 1e-6 ? std::min(lb, la) / la : 0.0;
      Point offset{ratio * lead_s * va.x, ratio * lead_s * va.y};
      const double lo = length(offset);
      if (lo > 160) offset = {offset.x * 160 / lo, offset.y * 160 / lo};
      smooth_damp_step(pos, vel, Point{base.x + offset.x, base.y + offset.y}, st_eff, grid.frame_dt);

      const double fs = double(i) * grid.frame_dt;
      for (; next_anchor < order.size() && anchors[order[next_anchor]].time <= fs; ++next_anchor) {
        const auto& a = anchors[order[next_anchor]];
        if (fs - a.time < grid.frame_dt) {
          pos = Point{a.x, a.y};
          vel = Point{};
        }
      }
      Point drawn = pos;
      if (next_anchor < order.size()) {
        const auto& a = anchors[order[next_anchor]];
        if (fs >= a.time - a.ramp) {
          const double w = smoothstep((fs - (a.time - a.ramp)) / a.ramp);
          drawn = Point{pos.x + w * (a.x - pos.x), pos.y + w * (a.y - pos.y)};
        }
      }
      out.push_back(drawn);
    }
    return out;
  };
  CursorPath free = run({});
  if (clicks.empty()) return free;
  // Each ramp as engine 1 measures it: by how far the free path is from the click
  // 0.18 s before it.
  return run(collect_anchors(clicks, free, grid));
}

CursorPath compute_cursor_path(const recording::TrackFileIn& track, const StyleIn& style, const FrameGrid& grid) {
  const double st = smooth_time_of(style);
  const uint8_t engine = style.motion_engine.value_or(2);
  switch (engine) {
    case 1:
      return damped_cursor_path(track.samples, track.clicks, grid, st);
    case 2:
      return smooth_cursor_path(track.samples, track.clicks, track.ups, grid, st);
    case 3: {
      size_t cursor = 0;
      return interp_frames(track.samples, 0, grid.frame_count, grid.frame_dt, grid.t0_ms, cursor);
    }
    default:
      return anchored_cursor_path(track.samples, track.clicks, track.ups, grid, st);
  }
}

}  // namespace exporter
