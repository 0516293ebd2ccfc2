#include <gtest/gtest.h>

#include <cmath>

#include "export/motion.h"

using namespace exporter;
using recording::TrackClick;
using recording::TrackFileIn;
using recording::TrackSample;

namespace {

// Samples every `step` ms from t0 to t1 (inclusive) of a position function.
template <class F>
std::vector<TrackSample> sampled(uint32_t t0, uint32_t t1, uint32_t step, F&& pos) {
  std::vector<TrackSample> s;
  for (uint32_t t = t0; t <= t1; t += step) {
    auto [x, y] = pos(t);
    s.push_back({t, int32_t(x), int32_t(y)});
  }
  return s;
}

FrameGrid grid(double len, uint32_t fps, double t0 = 0) { return make_frame_grid(len, fps, t0); }

}  // namespace

TEST(MotionLookup, InterpolatesSamplesWithAForwardCursor) {
  const std::vector<TrackSample> s = {{100, 0, 0}, {200, 100, -50}, {201, 300, 0}, {401, 300, 100}};
  struct Case {
    int64_t t;
    double x, y;
  };
  // Spans below 2 ms count as 1 ms; outside the list the end points hold.
  const Case cases[] = {{0, 0, 0},    {100, 0, 0},     {150, 50, -25},   {200, 100, -50},
                        {201, 300, 0}, {301, 300, 50}, {401, 300, 100}, {9999, 300, 100}};
  size_t cursor = 0;
  for (const auto& c : cases) {
    Point p = interp_samples_at(s, c.t, cursor);
    EXPECT_DOUBLE_EQ(p.x, c.x) << c.t;
    EXPECT_DOUBLE_EQ(p.y, c.y) << c.t;
  }
  // A query behind the cursor answers with the cursor's sample, not a search back.
  size_t ahead = 2;
  EXPECT_DOUBLE_EQ(interp_samples_at(s, 150, ahead).x, 300);

  const std::vector<double> T = {0, 10, 20}, X = {0, 10, 30}, Y = {5, 5, 5};
  size_t c = 0;
  EXPECT_DOUBLE_EQ(interp_path_at(T, X, Y, c, -1).x, 0);
  EXPECT_DOUBLE_EQ(interp_path_at(T, X, Y, c, 5).x, 5);
  EXPECT_DOUBLE_EQ(interp_path_at(T, X, Y, c, 15).x, 20);
  EXPECT_EQ(c, 1u);
  EXPECT_DOUBLE_EQ(interp_path_at(T, X, Y, c, 5).x, 10);
  EXPECT_DOUBLE_EQ(interp_path_at(T, X, Y, c, 25).x, 30);
}

TEST(MotionLookup, FrameGridAndTruncation) {
  EXPECT_EQ(grid(1.0, 60).frame_count, 60);
  EXPECT_EQ(grid(1.001, 60).frame_count, 61);
  EXPECT_EQ(grid(0, 60).frame_count, 1);
  EXPECT_EQ(grid(1e12, 240).frame_count, kMaxFrames);
  EXPECT_EQ(truncate_ms(-1.9), -1);
  EXPECT_EQ(truncate_ms(NAN), 0);
  EXPECT_EQ(truncate_ms(1e30), INT64_MAX);
}

TEST(MotionLookup, MovingAverageIsTrailingThenLeading) {
  std::vector<double> v = {0, 0, 9, 0, 0, 0};
  std::vector<double> naive(v.size());
  const int64_t half = 1;
  const size_t w = 3, n = v.size();
  std::vector<double> p(n);
  for (size_t i = 0; i < n; ++i) {
    double s = 0;
    size_t lo = i + 1 >= w ? i + 1 - w : 0;
    for (size_t k = lo; k <= i; ++k) s += v[k];
    p[i] = s / double(i - lo + 1);
  }
  for (size_t i = 0; i < n; ++i) {
    double s = 0;
    size_t hi = std::min(n, i + w);
    for (size_t k = i; k < hi; ++k) s += p[k];
    naive[i] = s / double(hi - i);
  }
  smooth_moving_average(half, v);
  for (size_t i = 0; i < n; ++i) EXPECT_NEAR(v[i], naive[i], 1e-12) << i;
  std::vector<double> empty;
  smooth_moving_average(3, empty);
  EXPECT_EQ(smoothing_half_window(0.12), 4);
  EXPECT_EQ(smoothing_half_window(1), 9);
  EXPECT_EQ(smoothing_half_window(0.02), 3);
}

TEST(MotionLookup, PressSpans) {
  auto down = [](uint32_t t, const char* b) { return TrackClick{t, 0, 0, b}; };
  // 149 ms is a click, 150 ms a press; an up recorded before its down is passed over.
  auto spans = collect_press_spans({down(1000, "left"), down(2000, "left"), down(100, "right"), down(50, "x")},
                                   {down(1149, "left"), down(1900, "left"), down(2150, "left"), down(400, "right"),
                                    down(60, "x")});
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_DOUBLE_EQ(spans[0].start, 100);  // sorted by start across buttons
  EXPECT_DOUBLE_EQ(spans[0].end, 400);
  EXPECT_DOUBLE_EQ(spans[1].start, 2000);
  EXPECT_DOUBLE_EQ(spans[1].end, 2150);
  // Without ups left, the later downs of that button get nothing.
  EXPECT_TRUE(collect_press_spans({down(0, "left"), down(500, "left")}, {}).empty());

  // A rest that overlaps a press by 1 ms goes; one that only touches it stays.
  const std::vector<PressSpan> presses = {{1000, 1200}};
  auto kept = rests_outside_presses({{500, 1001, 0, 0}, {200, 1000, 0, 0}, {1200, 1500, 0, 0}, {1199, 1300, 0, 0}},
                                    presses);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_DOUBLE_EQ(kept[0].start, 200);
  EXPECT_DOUBLE_EQ(kept[1].start, 1200);
}

TEST(MotionLookup, RestSpans) {
  // Still within the radius for 0..300 ms, a jump, still again for 100 ms.
  std::vector<TrackSample> s = sampled(0, 300, 10, [](uint32_t t) { return std::pair(100 + (t / 10) % 3, 50); });
  for (uint32_t t = 310; t <= 410; t += 10) s.push_back({t, 400, 50});
  auto rests = find_rest_spans(s, 5.0, 150);
  ASSERT_EQ(rests.size(), 1u);
  EXPECT_DOUBLE_EQ(rests[0].start, 0);
  EXPECT_DOUBLE_EQ(rests[0].end, 300);
  EXPECT_NEAR(rests[0].x, 101, 0.05);
  EXPECT_DOUBLE_EQ(rests[0].y, 50);
  // The last run counts too when long enough.
  auto both = find_rest_spans(s, 5.0, 100);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_DOUBLE_EQ(both[1].start, 310);
  EXPECT_DOUBLE_EQ(both[1].x, 400);
  EXPECT_TRUE(find_rest_spans({}, 5, 0).empty());
}

TEST(MotionLookup, DampedSpringSettlesWithoutOvershoot) {
  Point pos{0, 0}, vel{0, 0};
  double max_x = 0;
  for (int i = 0; i < 60; ++i) {
    smooth_damp_step(pos, vel, Point{100, -40}, 0.12, 1.0 / 60);
    max_x = std::max(max_x, pos.x);
  }
  EXPECT_NEAR(pos.x, 100, 0.01);
  EXPECT_NEAR(pos.y, -40, 0.01);
  EXPECT_LE(max_x, 100.0);
}

TEST(MotionEngines, OneSampleGivesThatPointEverywhere) {
  TrackFileIn t;
  t.samples = {{500, 33, -7}};
  t.clicks = {{500, 33, -7, "left"}};
  t.ups = {{900, 33, -7, "left"}};
  for (std::optional<uint8_t> engine : {std::optional<uint8_t>(), std::optional<uint8_t>(1), std::optional<uint8_t>(2),
                                        std::optional<uint8_t>(3), std::optional<uint8_t>(0), std::optional<uint8_t>(9)}) {
    StyleIn st;
    st.motion_engine = engine;
    auto path = compute_cursor_path(t, st, grid(1.0, 30));
    ASSERT_EQ(path.size(), 30u);
    for (const auto& p : path) {
      EXPECT_NEAR(p.x, 33, 1e-9);
      EXPECT_NEAR(p.y, -7, 1e-9);
    }
  }
}

TEST(MotionEngines, FaithfulEngineAndLead) {
  TrackFileIn t;
  t.samples = {{0, 0, 0}, {2000, 200, 100}};
  StyleIn st;
  st.motion_engine = 3;
  auto path = compute_cursor_path(t, st, grid(1.0, 10));
  ASSERT_EQ(path.size(), 10u);
  EXPECT_DOUBLE_EQ(path[3].x, 30);
  EXPECT_DOUBLE_EQ(path[3].y, 15);
  // A lead of 500 ms samples every frame half a second later; 900 acts as 500.
  ExportTiming timing;
  timing.export_len = 1;
  timing.output_fps = 10;
  timing.base_ms = 0;
  st.cursor_lead_ms = 900;
  auto g = cursor_frame_grid(timing, st);
  EXPECT_DOUBLE_EQ(g.t0_ms, 500);
  EXPECT_DOUBLE_EQ(compute_cursor_path(t, st, g)[0].x, 50);
}

TEST(MotionEngines, DampedEngineAnchorsOnClicks) {
  TrackFileIn t;
  t.samples = {{0, 0, 0}, {2000, 0, 0}};
  StyleIn st;
  st.motion_engine = 1;
  // Without clicks it is the damped follow alone: a still cursor stays still.
  auto plain = compute_cursor_path(t, st, grid(2.0, 50));
  for (const auto& p : plain) EXPECT_DOUBLE_EQ(p.x, 0);

  // At the click's own time the path sits on the click point; well before its ramp it
  // is untouched. Of two equal anchors the earlier click wins.
  t.clicks = {{1000, 300, 400, "left"}, {1000, -300, 0, "right"}};
  auto path = compute_cursor_path(t, st, grid(2.0, 50));
  EXPECT_NEAR(path[50].x, 300, 1e-9);
  EXPECT_NEAR(path[50].y, 400, 1e-9);
  EXPECT_DOUBLE_EQ(path[10].x, 0);  // 0.2 s: before 1.0 - 0.55
  EXPECT_DOUBLE_EQ(path[70].x, 0);  // 1.4 s: after 1.0 + 0.18
  EXPECT_GT(path[48].x, 0);
  EXPECT_LT(path[48].x, 300);
}

TEST(MotionEngines, SmoothEngineSettlesOnADwellAndFollowsADrag) {
  TrackFileIn t;
  // Jitter of +-2 px around (200, 150) for a second.
  t.samples = sampled(0, 1000, 8, [](uint32_t t) { return std::pair(t % 16 ? 202 : 198, 150); });
  StyleIn st;  // engine 2, st 0.12
  auto path = compute_cursor_path(t, st, grid(1.0, 60));
  for (size_t i = 20; i < path.size(); ++i) {
    EXPECT_NEAR(path[i].x, 200, 0.05) << i;
    EXPECT_NEAR(path[i].y, 150, 0.05) << i;
  }
  StyleIn absent;
  absent.motion_engine = 2;
  auto same = compute_cursor_path(t, absent, grid(1.0, 60));
  for (size_t i = 0; i < path.size(); ++i) EXPECT_EQ(path[i].x, same[i].x);

  // A drag at 1 px/ms: held, the cursor follows tightly; the same motion without the
  // press runs ahead of the hand by up to its look-ahead.
  TrackFileIn drag;
  drag.samples = sampled(0, 1000, 8, [](uint32_t t) { return std::pair(int(t), 0); });
  auto free_path = compute_cursor_path(drag, st, grid(1.0, 60));
  drag.clicks = {{0, 0, 0, "left"}};
  drag.ups = {{1000, 1000, 0, "left"}};
  auto held = compute_cursor_path(drag, st, grid(1.0, 60));
  const size_t i = 45;  // 750 ms
  EXPECT_LT(std::abs(held[i].x - 750), 80);
  EXPECT_GT(free_path[i].x, held[i].x);
}

TEST(MotionEngines, SmoothEngineStandsOnTheClickPointWhenTheClickShows) {
  // Still at (100, 100), a quick 330 px jump and a short click right after it (no press
  // span): the ring shows at the click's frame, and the drawn cursor must be under it.
  TrackFileIn t;
  t.samples = sampled(0, 3000, 8, [](uint32_t ms) { return std::pair(ms < 1000 ? 100 : 430, 100); });
  StyleIn st;
  st.smooth_time = 0.25;
  const auto g = grid(3.0, 60);
  auto free_path = compute_cursor_path(t, st, g);
  t.clicks = {{1020, 430, 100, "left"}};
  t.ups = {{1080, 430, 100, "left"}};
  auto path = compute_cursor_path(t, st, g);
  const size_t at = size_t(std::ceil(1.020 * 60));  // first frame at or after the click
  EXPECT_GT(std::abs(free_path[at].x - 430), 100) << "the fixture must lag without the anchor";
  EXPECT_NEAR(path[at].x, 430, 1e-9);
  EXPECT_NEAR(path[at].y, 100, 1e-9);
  // It stays there while the hand does, and well before the click's ramp (0.55 s at most)
  // the path is the style's own smoothing.
  for (size_t i = at; i < path.size(); ++i) EXPECT_NEAR(path[i].x, 430, 0.5) << i;
  for (size_t i = 0; i < size_t(0.45 * 60); ++i) EXPECT_EQ(path[i].x, free_path[i].x) << i;
  // The approach is eased: no frame leaps more than the jump's share of the ramp allows.
  for (size_t i = 1; i < path.size(); ++i) EXPECT_LT(std::abs(path[i].x - path[i - 1].x), 60) << i;

  // A drag begins on the down point and follows the hand from there.
  TrackFileIn drag;
  drag.samples = sampled(0, 2000, 8, [](uint32_t ms) { return std::pair(ms < 1000 ? 0 : 300 + int(ms - 1000) / 4, 0); });
  drag.clicks = {{1000, 300, 0, "left"}};
  drag.ups = {{1800, 500, 0, "left"}};
  auto held = compute_cursor_path(drag, st, grid(2.0, 60));
  EXPECT_NEAR(held[60].x, 300, 1e-9);
  EXPECT_NEAR(held[96].x, 300 + 600 / 4, 30);  // 1.6 s, tight on the hand
}
