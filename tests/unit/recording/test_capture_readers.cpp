/*
 * Feeds scripted ffmpeg output to the readers and checks the shared counters they update. The line
 * parsers are called directly with a chosen arrival time, while the draining loop runs against a
 * scripted pipe. Latency counters start at -1, meaning not measured yet, and measured values are
 * held between 0 and 5000 ms. The last tests cover the plain helpers: signed integers, the grab's
 * start time in the log and the latency worked out from it.
 */
#include <gtest/gtest.h>

#include <deque>

#include "recording/capture_readers.h"

using namespace recording;
using std::chrono::milliseconds;

namespace {

const core::Instant kStart{std::chrono::seconds(100)};
core::Instant at(int64_t ms) { return kStart + milliseconds(ms); }

// A pipe that hands out scripted chunks (or errors), then its end.
class ScriptedPipe : public core::PipeReader {
 public:
  std::deque<std::optional<std::string>> chunks;  // none: a failed read
  size_t reads_at_end = 0;
  // Hands out at most n bytes and puts the rest back at the front, so a chunk longer than the
  // caller's buffer arrives in order over several reads. A failed read uses up its entry, and the
  // next read goes on with the following chunk. An empty string in the script would return 0 and
  // look like the end.
  core::Result<size_t> read(char* buf, size_t n) override {
    if (chunks.empty()) {
      ++reads_at_end;
      return size_t(0);
    }
    auto c = std::move(chunks.front());
    chunks.pop_front();
    if (!c) return core::Err("read failed");
    const size_t k = std::min(n, c->size());
    std::copy(c->data(), c->data() + k, buf);
    if (k < c->size()) chunks.push_front(c->substr(k));
    return k;
  }
};

}  // namespace

TEST(ProgressReader, OutputTimeAndTheFirstLatency) {
  auto progress = make_counter(0), latency = make_counter(-1);
  ProgressLines lines(progress, kStart, latency);
  lines.line("out_time_us=0", at(900));  // not positive: nothing changes
  lines.line("out_time_us=abc", at(950));
  lines.line("Out_time_us=900000", at(1000));
  EXPECT_EQ(progress->load(), 0);
  EXPECT_EQ(latency->load(), -1);
  lines.line("out_time_us= 500000 ", at(1200));
  EXPECT_EQ(progress->load(), 500000);
  // The line reports 500 ms of output and arrives 1200 ms after the start; a further 300 ms is
  // taken off, which leaves 400.
  EXPECT_EQ(latency->load(), 1200 - 500 - 300);
  lines.line("out_time_us=+9000000", at(1250));  // later values move the counter only
  EXPECT_EQ(progress->load(), 9000000);
  EXPECT_EQ(latency->load(), 400);

  struct Case {
    int64_t at_ms, out_us, latency;
  };
  // 700 - 600 - 300 is -200 and becomes 0, 9000 - 100 - 300 is 8600 and is cut to 5000, and the
  // last case lands on 5000 exactly.
  for (Case c : {Case{700, 600000, 0}, Case{9000, 100000, 5000}, Case{5400, 100000, 5000}}) {
    auto l = make_counter(-1);
    ProgressLines p(make_counter(0), kStart, l);
    p.line("out_time_us=" + std::to_string(c.out_us), at(c.at_ms));
    EXPECT_EQ(l->load(), c.latency) << c.at_ms;
  }
  // Later segments measure no latency.
  ProgressLines later(progress, kStart, nullptr);
  later.line("out_time_us=1", at(10));
  EXPECT_EQ(progress->load(), 1);

  // The repeated frames' running total, where it is asked for.
  auto repeated = make_counter(0);
  ProgressLines counted(make_counter(0), kStart, nullptr, repeated);
  // Each valid total replaces the one before: 3 then 17 ends at 17, not 20.
  for (const char* l : {"dup_frames=3", "dup_frames=x", "dup_frames=-2", "drop_frames=9", "dup_frames= 17"})
    counted.line(l, at(20));
  EXPECT_EQ(repeated->load(), 17);
}

TEST(ProgressReader, KeepsDrainingAfterBadTextOrAFailedRead) {
  // Past the point where it stops interpreting, the reader still empties the pipe to
  // its end, or ffmpeg would block on a full pipe.
  for (bool bad_text : {true, false}) {
    ScriptedPipe pipe;
    pipe.chunks.push_back(std::string("out_time_us=1000\nframe=3\r\n"));
    if (bad_text) pipe.chunks.push_back(std::string("progress=\xff\xfe\n"));
    else pipe.chunks.push_back(std::nullopt);
    // About 400 KB follows the fault. Each chunk also carries a well-formed time of 77, which
    // would replace the 1000 if interpreting began again.
    for (int i = 0; i < 50; ++i) pipe.chunks.push_back(std::string(8192, 'x') + "\nout_time_us=77\n");
    auto progress = make_counter(0);
    capture_pipe_reader(pipe, progress, kStart, nullptr);
    EXPECT_TRUE(pipe.chunks.empty());
    EXPECT_EQ(pipe.reads_at_end, 1u);
    EXPECT_EQ(progress->load(), 1000);  // nothing after the fault is interpreted
  }
}

TEST(EncoderStatsReader, SmallestEstimateOverTheFirstFrames) {
  auto latency = make_counter(-1);
  EncoderStatsLines stats(kStart, latency);
  // An estimate is the arrival time minus the frame's own time: 250 - 0, then 250 - 33.3, which
  // gives 217. The unfinished last line has to be held back; read as 0.06 it would give 190 and
  // wrongly become the smallest.
  EXPECT_TRUE(stats.round("0 0.000000\n1 0.033333\n2 0.06", at(250)));
  EXPECT_EQ(latency->load(), 217);  // 250 then 217
  EXPECT_TRUE(stats.round("6667\n", at(300)));  // frame 2 completes: 233, not smaller
  EXPECT_EQ(latency->load(), 217);
  EXPECT_TRUE(stats.round("junk\n3\n4 nope\n", at(310)));  // skipped lines
  EXPECT_EQ(latency->load(), 217);
  // A frame at 3 s ends the reader, even when its estimate would be the smallest.
  EXPECT_FALSE(stats.round("90 3.0\n", at(320)));
  // 320 - 3000 is negative and would show as 0, so an unchanged 217 proves the frame was not used.
  EXPECT_EQ(latency->load(), 217);
}

TEST(EncoderStatsReader, EstimatesAreClampedButRememberedUnclamped) {
  auto latency = make_counter(-1);
  EncoderStatsLines stats(kStart, latency);
  EXPECT_TRUE(stats.round("0 0.0\n", at(7000)));
  EXPECT_EQ(latency->load(), 5000);
  EXPECT_TRUE(stats.round("1 0.04\n", at(0)));  // -40
  EXPECT_EQ(latency->load(), 0);
  EXPECT_TRUE(stats.round("2 0.0\n", at(10)));  // 10 is above the unclamped -40: kept at 0
  EXPECT_EQ(latency->load(), 0);
  // An absurd negative time saturates instead of wrapping into a small estimate.
  EXPECT_TRUE(stats.round("3 -1e300\n4 nan\n", at(20)));
  EXPECT_EQ(latency->load(), 0);
}

TEST(CaptureReaders, SignedDecimals) {
  struct Case {
    const char* text;
    std::optional<int64_t> v;
  };
  // At most one sign, then digits to the end of the text; the twenty-digit case is beyond int64
  // and gives no value.
  for (Case c : {Case{"12", 12}, Case{"+12", 12}, Case{"-3", -3}, Case{"", std::nullopt}, Case{"+", std::nullopt},
                 Case{"++1", std::nullopt}, Case{"1.5", std::nullopt}, Case{"99999999999999999999", std::nullopt}})
    EXPECT_EQ(parse_i64(c.text), c.v) << c.text;
}

TEST(InputStartReader, WallClockStartOfTheGrabFromTheLog) {
  const std::string banner = "ffmpeg version 5.1\n[x11grab @ 0x55] Stream #0: not enough frames to estimate rate\n";
  const std::string input = "Input #0, x11grab, from ':0':\n";
  const std::string details = "  Duration: N/A, start: 1797406508.646276, bitrate: 221184 kb/s\n";
  const std::string stream = "  Stream #0:0: Video: rawvideo (BGR[0] / 0x524742), bgr0, 640x360, 30 fps\n";
  struct Case {
    const char* what;
    std::string log;
    std::optional<int64_t> us;
  };
  // A start time that the log breaks off in is not used: taken as 1797406508.64 it would be 6276
  // µs too early. The fraction is scaled by its place, so 12.5 gives 12500000.
  const Case cases[] = {
      {"whole", banner + input + details + stream, 1797406508646276},
      {"details not written yet", banner + input, std::nullopt},
      {"details cut short", banner + input + "  Duration: N/A, start: 1797406508.64", std::nullopt},
      {"nothing yet", banner, std::nullopt},
      {"CRLF", "Input #0, x11grab, from ':1':\r\n  Duration: N/A, start: 12.5, bitrate: 1 kb/s\r\n", 12500000},
      {"no fraction", "Input #0, x11grab, from ':1':\n  Duration: N/A, start: 12, bitrate: 1 kb/s\n", 12000000},
      // Other inputs count from their own zero, not from the wall clock.
      {"lavfi", "Input #0, lavfi, from 'testsrc':\n  Duration: N/A, start: 0.000000, bitrate: N/A\n", std::nullopt},
      {"unknown start", "Input #0, x11grab, from ':0':\n  Duration: N/A, start: N/A, bitrate: N/A\n", std::nullopt},
      {"negative", "Input #0, x11grab, from ':0':\n  Duration: N/A, start: -1.5, bitrate: N/A\n", std::nullopt},
      {"not the details", "Input #0, x11grab, from ':0':\n  Metadata: start: 5.0, x\n", std::nullopt},
      {"another input", "Input #1, x11grab, from ':0':\n  Duration: N/A, start: 5.0, bitrate: N/A\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(wallclock_input_start_us(c.log), c.us) << c.what;

  struct Latency {
    int64_t input_us, wall_us, ms;
  };
  // 94276 µs becomes 94 ms, and an input that starts before the wall reading gives 0. The two
  // extreme cases would overflow a plain int64 subtraction, so they must saturate and end at 5000
  // and 0.
  for (Latency l : {Latency{1797406508646276, 1797406508552000, 94}, Latency{1000000, 1200000, 0},
                    Latency{9000000, 1000000, 5000}, Latency{INT64_MAX, -5, 5000}, Latency{INT64_MIN, 5, 0}})
    EXPECT_EQ(input_start_latency_ms(l.input_us, l.wall_us), l.ms) << l.input_us << " " << l.wall_us;
}
