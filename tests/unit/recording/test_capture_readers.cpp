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
  EXPECT_EQ(latency->load(), 1200 - 500 - 300);
  lines.line("out_time_us=+9000000", at(1250));  // later values move the counter only
  EXPECT_EQ(progress->load(), 9000000);
  EXPECT_EQ(latency->load(), 400);

  struct Case {
    int64_t at_ms, out_us, latency;
  };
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
}

TEST(ProgressReader, KeepsDrainingAfterBadTextOrAFailedRead) {
  // Past the point where it stops interpreting, the reader still empties the pipe to
  // its end, or ffmpeg would block on a full pipe.
  for (bool bad_text : {true, false}) {
    ScriptedPipe pipe;
    pipe.chunks.push_back(std::string("out_time_us=1000\nframe=3\r\n"));
    if (bad_text) pipe.chunks.push_back(std::string("progress=\xff\xfe\n"));
    else pipe.chunks.push_back(std::nullopt);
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
  EXPECT_TRUE(stats.round("0 0.000000\n1 0.033333\n2 0.06", at(250)));
  EXPECT_EQ(latency->load(), 217);  // 250 then 217
  EXPECT_TRUE(stats.round("6667\n", at(300)));  // frame 2 completes: 233, not smaller
  EXPECT_EQ(latency->load(), 217);
  EXPECT_TRUE(stats.round("junk\n3\n4 nope\n", at(310)));  // skipped lines
  EXPECT_EQ(latency->load(), 217);
  // A frame at 3 s ends the reader, even when its estimate would be the smallest.
  EXPECT_FALSE(stats.round("90 3.0\n", at(320)));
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
  for (Case c : {Case{"12", 12}, Case{"+12", 12}, Case{"-3", -3}, Case{"", std::nullopt}, Case{"+", std::nullopt},
                 Case{"++1", std::nullopt}, Case{"1.5", std::nullopt}, Case{"99999999999999999999", std::nullopt}})
    EXPECT_EQ(parse_i64(c.text), c.v) << c.text;
}
