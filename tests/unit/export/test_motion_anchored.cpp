#include <gtest/gtest.h>

#include <cmath>

#include "export/motion.h"

using namespace exporter;
using recording::TrackClick;
using recording::TrackSample;

namespace {

FrameGrid grid100(double len, double t0 = 0) { return make_frame_grid(len, 100, t0); }

// Every 8 ms a sample that jumps between two far points: never a dwell.
void add_restless(std::vector<TrackSample>& s, uint32_t from, uint32_t to) {
  for (uint32_t t = from; t < to; t += 8) s.push_back({t, (t / 8) % 2 ? 600 : 900, 600});
}
void add_still(std::vector<TrackSample>& s, uint32_t from, uint32_t to, int x, int y) {
  for (uint32_t t = from; t < to; t += 8) s.push_back({t, x, y});
}

}  // namespace

TEST(AnchoredEngine, FallsBackToAFollowWithoutAnchors) {
  // 1 px per ms with samples 8 px apart: no run stays within the dwell radius.
  std::vector<TrackSample> s;
  for (uint32_t t = 0; t <= 1000; t += 8) s.push_back({t, int32_t(t), 0});
  auto path = anchored_cursor_path(s, {}, {}, grid100(1.0), 0.12);
  ASSERT_EQ(path.size(), 100u);
  double pos = 0;
  const double k = 1 - std::exp(-0.01 / 0.05);
  for (int i = 0; i < 100; ++i) {
    size_t c = 0;
    pos += (interp_samples_at(s, i * 10, c).x - pos) * k;
    EXPECT_NEAR(path[size_t(i)].x, pos, 1e-9) << i;
  }
  EXPECT_NEAR(path[90].x, 900 - 45.17, 0.5);  // the steady lag of a 0.05 s follow
}

TEST(AnchoredEngine, APressChasesTheHandAndEndsOnIt) {
  // Held for 1 s; still until 900 ms, then 3000 px in the last 100 ms, then still.
  std::vector<TrackSample> s;
  add_still(s, 0, 900, 0, 0);
  for (uint32_t t = 900; t <= 1000; t += 10) s.push_back({t, int32_t((t - 900) * 30), 0});
  add_still(s, 1008, 1600, 3000, 0);
  auto path = anchored_cursor_path(s, {{0, 0, 0, "left"}}, {{1000, 3000, 0, "left"}}, grid100(1.5), 0.12);
  EXPECT_DOUBLE_EQ(path[90].x, 0);
  // 10 ms later the hand is 300 px away with 80 ms of press left after this frame:
  // the catch-up rule (300 - 3200 * 0.08 = 44) beats the 10 px of 1000 px/s.
  EXPECT_NEAR(path[91].x, 44, 1e-9);
  EXPECT_NEAR(path[99].x, 2700, 1e-6);  // the press's last frame sits on the hand
}

TEST(AnchoredEngine, NearbyDwellsMergeAndFarApartOnesStayPlain) {
  for (uint32_t gap : {200u, 300u}) {
    std::vector<TrackSample> s;
    add_still(s, 0, 500, 100, 100);
    add_restless(s, 500, 500 + gap);
    add_still(s, 500 + gap, 1200 + gap, 110, 100);
    auto path = anchored_cursor_path(s, {}, {}, grid100(1.2 + gap / 1000.0), 0.12);
    const size_t in_second = (500 + gap + 300) / 10;
    if (gap == 300) {
      // Two plain dwells: each frame inside one stands on its mean point.
      EXPECT_DOUBLE_EQ(path[20].x, 100);
      EXPECT_DOUBLE_EQ(path[in_second].x, 110);
    } else {
      // One merged dwell that follows the recorded cursor gently through the gap.
      double worst = 0;
      for (size_t i = 50; i < 70; ++i) worst = std::max(worst, std::abs(path[i].x - 100));
      EXPECT_GT(worst, 1);
      EXPECT_LT(worst, 500);  // never reaches the restless points
      EXPECT_NE(path[in_second].x, 110);
    }
  }
}

TEST(AnchoredEngine, LongDwellsEndEarlyAndTransitionsStartWhereTheCursorStood) {
  // A 600 ms dwell at (100, 100), then a straight move to (500, 100), then still.
  std::vector<TrackSample> s;
  add_still(s, 0, 600, 100, 100);
  for (uint32_t t = 600; t < 1000; t += 8) s.push_back({t, int32_t(108 + (t - 600)), 100});
  add_still(s, 1000, 1800, 500, 100);
  auto path = anchored_cursor_path(s, {}, {}, grid100(1.8), 0.12);
  // The dwell's recorded end is 592 ms; it is shortened by 60 ms to 532.
  EXPECT_DOUBLE_EQ(path[53].x, 100);
  EXPECT_NEAR(path[54].x, 100, 0.1);  // the transition starts at the cursor's place
  EXPECT_GT(path[58].x, 100);
  // The move eases monotonically onto the next dwell's point.
  for (size_t i = 55; i < 100; ++i) EXPECT_GE(path[i].x, path[i - 1].x) << i;
  EXPECT_DOUBLE_EQ(path[120].x, 500);
}
