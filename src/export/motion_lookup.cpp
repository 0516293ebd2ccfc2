// The lookups, filters and span finders that the cursor motion engines share.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "export/motion.h"

namespace exporter {

namespace {

// Converting NaN or an out-of-range double to an integer is undefined, so those cases are answered
// first. The upper literal rounds to 2^63 as a double, hence >= and not >.
int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

}  // namespace

int64_t truncate_ms(double t) { return saturate_i64(std::trunc(t)); }

// Flat at both ends, so blends start and stop without a jerk; 0.25 gives about 0.156.
double smoothstep(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return u * u * (3 - 2 * u);
}

// Its second derivative is zero at both ends as well, a gentler start than smoothstep: 0.25 gives
// about 0.104.
double smootherstep(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return u * u * u * (u * (6 * u - 15) + 10);
}

FrameGrid make_frame_grid(double export_len, uint32_t fps, double t0_ms) {
  FrameGrid g;
  // Rounding up keeps a partial last frame: 2.01 s at 30 fps is 60.3, so 61 frames.
  g.frame_count = std::clamp<int64_t>(saturate_i64(std::ceil(export_len * fps)), 1, kMaxFrames);
  g.frame_dt = 1.0 / fps;
  g.t0_ms = t0_ms;
  return g;
}

// Needs at least one sample, and calls sharing a cursor must not go back in time: the cursor never
// retreats, so an earlier t would be clamped to the sample it stands on. Times outside the
// recording give the first or last position and leave the cursor alone.
Point interp_samples_at(const std::vector<TrackSample>& samples, int64_t t, size_t& cursor) {
  const size_t n = samples.size();
  auto pos = [&](size_t k) { return Point{double(samples[k].x), double(samples[k].y)}; };
  if (t <= int64_t(samples.front().t)) return pos(0);
  if (t >= int64_t(samples.back().t)) return pos(n - 1);
  size_t i = std::min(cursor, n - 1);
  while (i + 1 < n && int64_t(samples[i + 1].t) < t) ++i;
  cursor = i;
  size_t j = std::min(i + 1, n - 1);
  int64_t span = int64_t(samples[j].t) - int64_t(samples[i].t);
  // Samples with equal times would otherwise divide by zero.
  if (span < 2) span = 1;
  double f = std::clamp(double(t - int64_t(samples[i].t)) / double(span), 0.0, 1.0);
  Point a = pos(i), b = pos(j);
  return Point{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
}

Point interp_path_at(const std::vector<double>& times, const std::vector<double>& xs, const std::vector<double>& ys,
                     size_t& cursor, double t) {
  const size_t n = times.size();
  if (t <= times[0]) return Point{xs[0], ys[0]};
  if (t >= times[n - 1]) return Point{xs[n - 1], ys[n - 1]};
  // Past the two returns above there are at least two points, so i is at least 1 and i - 1 is
  // valid. The cursor keeps the segment's lower index, and the next call resumes on the same
  // segment.
  size_t i = std::min(cursor + 1, n - 1);
  while (i + 1 < n && times[i] < t) {
    cursor = i;
    ++i;
  }
  size_t lo = i - 1, hi = i;
  double f = std::clamp((t - times[lo]) / std::max(times[hi] - times[lo], 1e-9), 0.0, 1.0);
  return Point{xs[lo] + f * (xs[hi] - xs[lo]), ys[lo] + f * (ys[hi] - ys[lo])};
}

// The trailing mean delays the signal and the leading one advances it equally, so the lag cancels.
// Running sums make the cost independent of half. Windows shrink at the ends: with half = 1, the
// values 0 0 9 0 0 become 1 2 3 3 3.
void smooth_moving_average(int64_t half, std::vector<double>& values) {
  const size_t n = values.size();
  if (n == 0) return;
  const size_t w = size_t(2 * half + 1);
  std::vector<double> p(n);
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum += values[i];
    if (i > size_t(2 * half)) sum -= values[i - w];
    p[i] = sum / double(std::min(w, i + 1));
  }
  sum = 0;
  for (size_t k = n; k-- > 0;) {
    sum += p[k];
    if (k + w < n) sum -= p[k + w];
    values[k] = sum / double(std::min(w, n - k));
  }
}

std::vector<Point> interp_frames(const std::vector<TrackSample>& samples, int64_t first, int64_t end, double frame_dt,
                                 double t0_ms, size_t& cursor) {
  std::vector<Point> out;
  out.reserve(size_t(std::max<int64_t>(end - first, 0)));
  for (int64_t i = first; i < end; ++i)
    out.push_back(interp_samples_at(samples, truncate_ms(double(i) * frame_dt * 1000.0 + t0_ms), cursor));
  return out;
}

std::vector<PressSpan> collect_press_spans(const std::vector<TrackClick>& clicks, const std::vector<TrackClick>& ups) {
  std::vector<PressSpan> spans;
  for (const char* button : {"left", "right", "middle"}) {
    // One scan serves all downs of a button and never rewinds, so an up is paired at most once,
    // even when its press turns out too short to keep.
    size_t scan = 0;
    for (const auto& down : clicks) {
      if (down.button != button) continue;
      std::optional<uint32_t> up;
      while (scan < ups.size()) {
        const auto& u = ups[scan++];
        if (u.button != button) continue;
        if (u.t > down.t) {
          up = u.t;
          break;
        }
        // An up recorded before its down belongs to an earlier press: pass it over.
      }
      // The ups are used up, so later downs of this button have no match either.
      if (!up) break;
      if (double(*up) - double(down.t) >= 150) spans.push_back({double(down.t), double(*up)});
    }
  }
  std::stable_sort(spans.begin(), spans.end(), [](const PressSpan& a, const PressSpan& b) { return a.start < b.start; });
  return spans;
}

std::vector<RestSpan> find_rest_spans(const std::vector<TrackSample>& samples, double radius, double min_ms) {
  std::vector<RestSpan> rests;
  if (samples.empty()) return rests;
  double sx = 0, sy = 0;
  uint64_t count = 0;
  double run_start = samples.front().t, run_end = samples.front().t;
  for (const auto& s : samples) {
    if (count > 0) {
      double mx = sx / double(count), my = sy / double(count);
      // The sample is tested against the mean before it is added. One that strays too far closes
      // the run at the previous sample's time and begins the next run itself.
      if (std::hypot(s.x - mx, s.y - my) > radius) {
        if (run_end - run_start >= min_ms) rests.push_back({run_start, run_end, mx, my});
        sx = sy = 0;
        count = 0;
        run_start = s.t;
      }
    }
    sx += s.x;
    sy += s.y;
    ++count;
    run_end = s.t;
  }
  if (count > 0 && run_end - run_start >= min_ms)
    rests.push_back({run_start, run_end, sx / double(count), sy / double(count)});
  return rests;
}

// smooth_time must not be zero. k approximates exp(-x): a smooth time of 0.2 s with 0.02 s frames
// gives x = 0.2 and k of about 0.819. tmp has to be taken from the old velocity before v is
// overwritten.
void smooth_damp_step(Point& pos, Point& vel, Point target, double smooth_time, double frame_dt) {
  const double omega = 2.0 / smooth_time;
  const double x = omega * frame_dt;
  const double k = 1.0 / (0.235 * x * x * x + (0.48 * x * x + (x + 1.0)));
  auto axis = [&](double& p, double& v, double tgt) {
    double tmp = (v + omega * (p - tgt)) * frame_dt;
    v = (v - omega * tmp) * k;
    p = tgt + (p - tgt + tmp) * k;
  };
  axis(pos.x, vel.x, target.x);
  axis(pos.y, vel.y, target.y);
}

FrameGrid cursor_frame_grid(const ExportTiming& timing, const StyleIn& style) {
  return make_frame_grid(timing.export_len, timing.output_fps, timing.base_ms + cursor_lead_of(style));
}

}  // namespace exporter
