/*
 * Checks how an encoder trial is judged: progress lines fill the counts, the counts and the asked
 * frame rate give a verdict, and the verdict becomes JSON. The tests feed each step by hand, so no
 * encoder runs.
 */
#include <gtest/gtest.h>

#include "recording/fps_probe.h"

using namespace recording;

TEST(FpsProbe, Verdicts) {
  struct Case {
    uint32_t fps;
    FpsProbeCounts counts;  // dropped, speed, frames
    bool ok;
    std::string reason;
  };
  // Frames are measured against four seconds' worth: 200 of 60 × 4 = 240 is 83% and fails, 228 is
  // 95% and passes. A rate of 0 gives 0%, and no frames at speed 0 is told as missing frames, not
  // as slowness.
  const Case cases[] = {
      {60, {0, 1.02, 240}, true, "100% dos quadros, sem perdas (1.02x)"},
      {60, {0, 0.85, 236}, false, "encode a 0.85x — a máquina não acompanha"},
      {60, {3, 1.5, 240}, false, "derrubou 3 quadros"},
      {60, {0, 1.0, 200}, false, "só 83% dos quadros chegaram"},
      {60, {0, 0.9, 228}, true, "95% dos quadros, sem perdas (0.90x)"},  // both bounds count
      {0, {0, 1.0, 50}, false, "só 0% dos quadros chegaram"},
      {30, {0, 1.0, 130}, true, "108% dos quadros, sem perdas (1.00x)"},  // a slow stop
      {60, {0, 0.0, 0}, false, "só 0% dos quadros chegaram"},
  };
  for (const auto& c : cases) {
    FpsProbeResult r = fps_probe_verdict(c.fps, c.counts);
    EXPECT_EQ(r.ok, c.ok) << c.reason;
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.dropped, c.counts.dropped);
    EXPECT_EQ(r.speed, c.counts.speed);
  }
  EXPECT_DOUBLE_EQ(fps_probe_verdict(60, {0, 1, 236}).ratio, 236.0 / 240.0);
}

TEST(FpsProbe, ProgressLines) {
  FpsProbeCounts c;
  for (const char* line : {"frame=12", "drop_frames= +4 ", "speed=1.5x", "speed=N/A", "frame=-1", "frame=1e3",
                           "drop_frames=99999999999999999999", "fps=60", "speed= 2xx"})
    fps_probe_line(c, line);
  // "-1" and "1e3" are refused whole, so the 12 stays.
  EXPECT_EQ(c.frames, 12u);
  // The overflowing number leaves the 4 in place.
  EXPECT_EQ(c.dropped, 4u);
  // "N/A" keeps 1.5; the last line then replaces it.
  EXPECT_EQ(c.speed, 2.0);
}

TEST(FpsProbe, ResultJson) {
  FpsProbeResult r{true, 1.0, 1.02, 0, "100% dos quadros, sem perdas (1.02x)"};
  // Comparing the dumped text also pins the key order.
  EXPECT_EQ(serialize_fps_probe_result(r).dump(),
            R"J({"ok":true,"ratio":1.0,"speed":1.02,"dropped":0,"reason":"100% dos quadros, sem perdas (1.02x)"})J");
  EXPECT_EQ(serialize_fps_probe_result(fps_probe_not_completed()).dump(),
            R"J({"ok":false,"ratio":0.0,"speed":0.0,"dropped":0,"reason":"o teste não completou"})J");
}
