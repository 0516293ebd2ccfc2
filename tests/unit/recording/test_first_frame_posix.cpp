// A capture's start waits for its first frame on disk: a capture that reports progress
// is slow, not stuck, and is waited for; one that reports none is given up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/process.h"
#include "recording/capture_start.h"
#include "support/temp_tree.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::unique_ptr<core::Child> sleeper() {
  core::SpawnOptions o;
  o.program = "sleep";
  o.args = {"60"};
  auto c = core::spawn(o);
  return c ? std::move(*c) : nullptr;
}

TEST(FirstFrame, ACaptureStillProgressingIsWaitedForAndOneThatIsNotIsGivenUp) {
  testsupport::TempTree t;
  const std::string segment = (t.path() / "take.part0.mp4").string();
  for (const bool progressing : {false, true}) {
    SCOPED_TRACE(progressing ? "progressing" : "silent");
    auto child = sleeper();
    ASSERT_TRUE(child);
    auto progress = recording::make_counter(0);
    std::atomic<bool> done{false};
    std::thread reporter([&] {
      for (int64_t i = 1; progressing && !done.load(); ++i) {
        progress->store(i);
        std::this_thread::sleep_for(20ms);
      }
    });
    const auto t0 = Clock::now();
    auto failed = recording::wait_first_frame(*child, segment, t.path() / "capture.log", progress, 300ms, 2000ms);
    const auto waited = Clock::now() - t0;
    done.store(true);
    reporter.join();
    (void)child->kill();
    (void)child->wait();
    ASSERT_TRUE(failed);  // no frame was ever written
    EXPECT_FALSE(failed->exited);
    if (progressing)
      EXPECT_GE(waited, 2000ms) << "a capture still progressing was given up at the stall limit";
    else
      EXPECT_LT(waited, 2000ms) << "a silent capture was waited for to the outer bound";
  }
}

TEST(FirstFrame, ACaptureThatEndsFirstIsReportedAsEnded) {
  testsupport::TempTree t;
  core::SpawnOptions o;
  o.program = "false";
  auto child = core::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  auto failed = recording::wait_first_frame(**child, (t.path() / "x.part0.mp4").string(), t.path() / "capture.log");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->exited);
}

}  // namespace

// A start's early-exit wait ends 400 ms after the press, as the user's timer counts, unless
// the spawn came so late that ffmpeg would then have had less than 300 ms to fail in.
TEST(FirstFrame, TheStartsEarlyExitWaitCountsFromThePress) {
  using std::chrono::milliseconds;
  struct Row {
    int spawned_ms, wait_ends_ms;  // since the press
  };
  const Row rows[] = {{0, 400}, {20, 400}, {100, 400}, {150, 450}, {900, 1200}};
  const core::Instant asked{std::chrono::seconds(5)};
  for (const auto& r : rows) {
    const core::Instant from = recording::early_exit_from(asked, asked + milliseconds(r.spawned_ms));
    EXPECT_EQ(from + recording::kEarlyExitWait - asked, milliseconds(r.wait_ends_ms)) << "spawned after " << r.spawned_ms << " ms";
  }
}
