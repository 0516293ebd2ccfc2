/*
 * Runs the capture watchdog against a stored recording, fake ffmpeg children and a clock whose
 * sleeps cost no real time. A test stores a recording, supplies the system hooks and, in most
 * cases, starts the watchdog on its own thread. The hooks steer the story from inside the
 * watchdog's calls by failing, pausing or clearing the recording. Results are then read from the
 * reported events, the logged sleeps and the shared recording, each behind its own lock.
 */
#include <gtest/gtest.h>

#include <thread>

#include "recording/capture_watchdog.h"
#include "support/fake_clock.h"
#include "unit/recording/fake_child.h"

using namespace recording;
using std::chrono::milliseconds;

namespace {

// Sleeps move time at once and are written down.
class SleepLog : public testsupport::FakeClock {
 public:
  // The lock covers only the list, not the clock's own step. As the sleep returns at once, the
  // watchdog would spin without a break; the yield gives the test thread a chance to run.
  void sleep_for(std::chrono::nanoseconds d) override {
    {
      std::lock_guard<std::mutex> l(mu);
      sleeps.push_back(std::chrono::duration_cast<milliseconds>(d).count());
    }
    FakeClock::sleep_for(d);
    std::this_thread::yield();
  }
  std::vector<int64_t> taken() {
    std::lock_guard<std::mutex> l(mu);
    return sleeps;
  }
  std::mutex mu;  // guards sleeps
  std::vector<int64_t> sleeps;
};

struct Events {
  std::mutex mu;  // guards list
  std::vector<std::pair<std::string, core::json::Json>> list;
  EventSink sink() {
    return [this](std::string_view e, const core::json::Json& p) {
      std::lock_guard<std::mutex> l(mu);
      list.emplace_back(std::string(e), p);
    };
  }
  bool has(const std::string& e) {
    std::lock_guard<std::mutex> l(mu);
    for (auto& [n, p] : list)
      if (n == e) return true;
    return false;
  }
  std::vector<std::pair<std::string, core::json::Json>> all() {
    std::lock_guard<std::mutex> l(mu);
    return list;
  }
};

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override { core::set_clock(clock); }
  // The order matters: clearing the recording is what makes the watchdog return, so a join before
  // it could wait forever. The clock is taken away only when no thread uses it.
  void TearDown() override {
    end_recording();
    if (thread.joinable()) thread.join();
    core::set_clock(nullptr);
  }

  // Session 7 is the one run() watches. The child shares its log with the fixture, so a test can
  // still see what was done to it after the recording takes ownership.
  void store(CaptureTarget target, bool exited) {
    dead->exited = exited;
    Recording r;
    r.session = 7;
    r.ffmpeg_child = testsupport::fake_child(dead);
    r.target = std::move(target);
    r.output_path = "/nonexistent/take.mp4";
    r.segment_paths = {"/nonexistent/take.part0.mp4"};
    r.segment_progress = {make_counter(0)};
    r.segment_started = clock->now();
    r.video_w = 640;
    r.video_h = 480;
    r.encoder = "libx264";
    auto g = state.lock();
    **g = std::move(r);
  }
  void run(WatchdogSystem sys) {
    thread = std::thread([this, sys] { capture_watchdog(state, 7, events.sink(), sys); });
  }
  // f runs with the state lock held, and is not called when the recording has been cleared.
  template <class F>
  void with_recording(F f) {
    auto g = state.lock();
    if ((**g).has_value()) f(***g);
  }
  void end_recording() {
    auto g = state.lock();
    **g = std::nullopt;
  }
  // Polls in real time, for 20 seconds or slightly more, because waiting on the fake clock would
  // add entries to the sleep log under test.
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(milliseconds(1));
    return done();
  }
  NextSegment running_segment(uint64_t n) {
    NextSegment s;
    s.child = testsupport::fake_child(started);
    s.path = "/nonexistent/take.part" + std::to_string(n) + ".mp4";
    s.started = clock->now();
    s.progress = make_counter(0);
    return s;
  }

  std::shared_ptr<SleepLog> clock = std::make_shared<SleepLog>();
  std::shared_ptr<testsupport::FakeChildLog> dead = std::make_shared<testsupport::FakeChildLog>();
  std::shared_ptr<testsupport::FakeChildLog> started = std::make_shared<testsupport::FakeChildLog>();
  RecState state;
  Events events;
  std::thread thread;
};

}  // namespace

TEST_F(WatchdogTest, DropIsReportedAndRestartedWithAGrowingDelay) {
  store(CaptureTarget::monitor({0, 0, std::nullopt, {}}), true);
  std::atomic<int> attempts{0};
  WatchdogSystem sys;
  sys.read_log = [](const std::filesystem::path&) { return std::string("frame=  10\n[ddagrab] Failed to capture frame: device removed\n"); };
  sys.is_minimized = [](uint64_t) { return false; };
  sys.validate = [&](CaptureTarget&, uint32_t, uint32_t) -> core::Result<bool> {
    if (++attempts <= 3) return core::Err("Falha ao retomar a gravação: x");
    return false;
  };
  sys.start_next = [&](const ResumeParams& p, const CaptureTarget&, uint64_t, bool) -> core::Result<NextSegment> {
    // Segments count from 0 and the stored recording already holds part0, so the first restart is
    // number 1.
    EXPECT_EQ(p.n, 1u);
    return running_segment(p.n);
  };
  run(sys);
  ASSERT_TRUE(wait_for([&] { return events.has("captura-voltou"); }));

  auto ev = events.all();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].first, "captura-caiu");
  EXPECT_EQ(ev[0].second, "[ddagrab] Failed to capture frame: device removed");
  EXPECT_EQ(ev[1].first, "captura-voltou");
  EXPECT_TRUE(ev[1].second.is_null());
  with_recording([](Recording& r) {
    EXPECT_FALSE(r.capture_lost);
    EXPECT_EQ(r.segment_paths.size(), 2u);
    EXPECT_TRUE(r.ffmpeg_child);
    EXPECT_EQ(r.segment_starter, SegmentStarter::None);
  });
  // Back to watching after the restart: its first wait comes after the event.
  ASSERT_TRUE(wait_for([&] { return clock->taken().size() >= 5; }));
  auto sleeps = clock->taken();
  // 250 is the watching wait; the delays after it grow by 300 ms per attempt. The sixth is 6 * 300
  // = 1800, while the seventh would be 2100 and is capped at 2000, as are all later ones.
  EXPECT_EQ(std::vector<int64_t>(sleeps.begin(), sleeps.begin() + 4), (std::vector<int64_t>{250, 300, 600, 900}));
  EXPECT_EQ(restart_delay(6), milliseconds(1800));
  EXPECT_EQ(restart_delay(7), milliseconds(2000));
  EXPECT_EQ(restart_delay(1'000'000), milliseconds(2000));
}

TEST_F(WatchdogTest, PauseDuringTheAttemptsEndsThem) {
  store(CaptureTarget::monitor({0, 0, std::nullopt, {}}), true);
  std::atomic<int> attempts{0}, starts{0};
  WatchdogSystem sys;
  sys.read_log = [](const std::filesystem::path&) { return std::string(); };
  sys.is_minimized = [](uint64_t) { return false; };
  sys.validate = [&](CaptureTarget&, uint32_t, uint32_t) -> core::Result<bool> {
    // The pause lands in the middle of the second attempt. This hook takes the state lock on the
    // watchdog's thread, so it relies on being called with that lock released.
    if (++attempts == 2) with_recording([](Recording& r) { r.paused = true; });
    return core::Err("minimizada");
  };
  sys.start_next = [&](const ResumeParams&, const CaptureTarget&, uint64_t, bool) -> core::Result<NextSegment> {
    ++starts;
    return core::Err("unused");
  };
  run(sys);
  // More than 20 sleeps show that the watchdog keeps watching while paused, and the attempt count
  // must still be 2.
  ASSERT_TRUE(wait_for([&] { return clock->taken().size() > 20; }));
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(starts, 0);
  auto ev = events.all();
  ASSERT_EQ(ev.size(), 1u);
  // With an empty log there is no ffmpeg line to quote, so the event carries this general text.
  EXPECT_EQ(ev[0].second, "a captura parou");
  with_recording([](Recording& r) {
    EXPECT_TRUE(r.paused && r.capture_lost);
    EXPECT_EQ(r.segment_starter, SegmentStarter::None);
  });
}

TEST_F(WatchdogTest, ARestartThatEndsAfterAPauseIsDiscarded) {
  store(CaptureTarget::monitor({0, 0, std::nullopt, {}}), true);
  WatchdogSystem sys;
  sys.read_log = [](const std::filesystem::path&) { return std::string(); };
  sys.is_minimized = [](uint64_t) { return false; };
  sys.validate = [](CaptureTarget&, uint32_t, uint32_t) -> core::Result<bool> { return false; };
  std::atomic<bool> in_start{false};
  sys.start_next = [&](const ResumeParams& p, const CaptureTarget&, uint64_t, bool) -> core::Result<NextSegment> {
    // The user pauses while this start is under way; a resume must wait for it.
    with_recording([](Recording& r) {
      EXPECT_EQ(r.segment_starter, SegmentStarter::Watchdog);
      r.paused = true;
    });
    in_start = true;
    return running_segment(p.n);
  };
  run(sys);
  ASSERT_TRUE(wait_for([&] {
    bool done = false;
    // The starter is also None before the restart begins, so in_start is needed to tell the
    // finished restart from one not yet begun.
    with_recording([&](Recording& r) { done = in_start && r.segment_starter == SegmentStarter::None; });
    return done;
  }));
  std::lock_guard<std::mutex> l(started->mu);
  EXPECT_EQ(started->input, "q");  // its ffmpeg was stopped
  EXPECT_FALSE(events.has("captura-voltou"));
  with_recording([](Recording& r) { EXPECT_EQ(r.segment_paths.size(), 1u); });
}

TEST_F(WatchdogTest, MinimisedStateOfAWindowTarget) {
  store(CaptureTarget::window({5, "app", "Cls", ""}), false);
  // Only changes are reported, starting from not minimised: the first false is silent, repeats are
  // dropped, and six readings give three events.
  const std::vector<bool> script{false, true, true, false, false, true};
  std::atomic<size_t> i{0};
  WatchdogSystem sys;
  sys.read_log = [](const std::filesystem::path&) { return std::string(); };
  sys.is_minimized = [&](uint64_t hwnd) {
    EXPECT_EQ(hwnd, 5u);
    size_t k = i++;
    // The recording is cleared during the last reading, yet that reading's change is still
    // expected as the third event.
    if (k + 1 >= script.size()) end_recording();
    return script[std::min(k, script.size() - 1)];
  };
  run(sys);
  thread.join();
  auto ev = events.all();
  std::vector<bool> shown;
  for (auto& [n, p] : ev) {
    EXPECT_EQ(n, "janela-minimizada");
    shown.push_back(p.get<bool>());
  }
  EXPECT_EQ(shown, (std::vector<bool>{true, false, true}));
}

TEST_F(WatchdogTest, EndsForAnotherRecordingOrAPoisonedLock) {
  store(CaptureTarget::monitor({0, 0, std::nullopt, {}}), true);
  with_recording([](Recording& r) { r.session = 8; });
  WatchdogSystem sys;
  capture_watchdog(state, 7, events.sink(), sys);  // returns at its first pass
  EXPECT_TRUE(events.all().empty());
  try {
    // Throwing while the guard is alive poisons the lock as the stack unwinds. The next call asks
    // for session 8, which now matches, so only the poisoned lock can keep it from reporting the
    // ended child.
    auto g = state.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  capture_watchdog(state, 8, events.sink(), sys);
  EXPECT_TRUE(events.all().empty());
}
