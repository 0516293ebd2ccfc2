/*
 * Checks how the shared slot for the current recording answers when it is empty, running, paused,
 * resumed, replaced or poisoned. Each fixture test runs on a fake clock, and its recordings hold a
 * fake ffmpeg child whose log shows whether it was sent input, exited or was killed. A test fills
 * the slot, calls pause_recording or resume_recording on it and reads the fields back. A test
 * whose pause started a stop thread joins it before it ends.
 */
#include <gtest/gtest.h>

#include "recording/pause_resume.h"
#include "recording/rec_state.h"
#include "support/fake_clock.h"
#include "unit/recording/fake_child.h"

using namespace recording;

namespace {

// The exception leaves the block while the guard is alive, so the guard is destroyed during
// unwinding, and that is what poisons the lock. The catch keeps the exception from failing the
// calling test.
void poison(RecState& s) {
  try {
    auto g = s.lock();
    throw std::runtime_error("a task failed");
  } catch (const std::runtime_error&) {
  }
}

class RecStateTest : public ::testing::Test {
 protected:
  void SetUp() override { core::set_clock(clock); }
  void TearDown() override { core::set_clock(nullptr); }

  void store_running() {
    Recording r;
    r.session = 1;
    r.ffmpeg_child = testsupport::fake_child(child);
    r.segment_paths = {"/x/take.part0.mp4"};
    r.segment_progress = {make_counter(0)};
    auto g = state.lock();
    **g = std::move(r);
  }
  // The guard is a temporary that is gone once this returns, so the reference is used unlocked.
  // The slot must hold a recording and must not be poisoned.
  Recording& rec() { return ***state.lock(); }  // single-threaded tests only

  std::shared_ptr<testsupport::FakeClock> clock = std::make_shared<testsupport::FakeClock>();
  std::shared_ptr<testsupport::FakeChildLog> child = std::make_shared<testsupport::FakeChildLog>();
  RecState state;
};

}  // namespace

TEST_F(RecStateTest, IsRecordingBeforeDuringAfterAndPoisoned) {
  EXPECT_FALSE(is_recording(state));
  store_running();
  EXPECT_TRUE(is_recording(state));
  **state.lock() = std::nullopt;
  EXPECT_FALSE(is_recording(state));
  // The slot is filled again so that the false below comes from the poisoning and not from an
  // empty slot.
  store_running();
  poison(state);
  EXPECT_FALSE(is_recording(state));
}

TEST_F(RecStateTest, ARecordingDroppedWithoutAFinishEndsItsFfmpeg) {
  {
    Recording r;
    r.ffmpeg_child = testsupport::fake_child(child);
    Recording moved = std::move(r);  // the moved-from one owns nothing
  }
  EXPECT_TRUE(child->killed);

  auto other = std::make_shared<testsupport::FakeChildLog>();
  Recording a, b;
  a.ffmpeg_child = testsupport::fake_child(other);
  b.ffmpeg_child = testsupport::fake_child(child);
  // The first block left this flag true; cleared, it shows what the move assignment alone does.
  child->killed = false;
  a = std::move(b);
  EXPECT_TRUE(other->killed);
  EXPECT_FALSE(child->killed);
}

TEST_F(RecStateTest, PauseStopsTheSegmentOnAThreadOfItsOwn) {
  EXPECT_EQ(pause_recording(state).error(), "Nenhuma gravação em andamento.");
  EXPECT_EQ(resume_recording(state).error(), "Nenhuma gravação em andamento.");
  store_running();
  EXPECT_TRUE(resume_recording(state));  // not paused: nothing to do
  // Read before the pause: its stop thread's catch-up moves this clock on meanwhile.
  const core::Instant asked = clock->now();
  EXPECT_TRUE(pause_recording(state));
  EXPECT_TRUE(pause_recording(state));  // already paused: one stop thread only
  {
    Recording& r = rec();
    EXPECT_TRUE(r.paused);
    EXPECT_FALSE(r.ffmpeg_child);
    EXPECT_EQ(r.paused_at, asked);
    ASSERT_EQ(r.stop_threads.size(), 1u);
    // Joining waits for the stop thread to finish, so the child's log is complete when it is read
    // below.
    EXPECT_FALSE(r.stop_threads[0].join());
  }
  std::lock_guard<std::mutex> l(child->mu);
  EXPECT_EQ(child->input, "q");
  EXPECT_TRUE(child->exited);
  EXPECT_FALSE(child->killed);
}

TEST_F(RecStateTest, PauseDuringACaptureDropOnlyMarksIt) {
  store_running();
  rec().ffmpeg_child.reset();
  rec().capture_lost = true;
  const core::Instant dropped_at = clock->now();
  // A drop has already set the pause instant. The pause asked 3 s later must keep it, and with no
  // child left there is nothing for a stop thread to do.
  rec().paused_at = dropped_at;
  clock->advance(std::chrono::seconds(3));
  EXPECT_TRUE(pause_recording(state));
  EXPECT_TRUE(rec().paused);
  EXPECT_EQ(rec().paused_at, dropped_at);
  EXPECT_TRUE(rec().stop_threads.empty());
}

TEST_F(RecStateTest, APauseWhileASegmentIsBeingStartedIsKept) {
  store_running();
  ASSERT_TRUE(pause_recording(state));
  rec().segment_starter = SegmentStarter::Resume;  // a resume is starting the next one
  EXPECT_TRUE(pause_recording(state));
  EXPECT_TRUE(rec().pause_during_start);
  EXPECT_TRUE(resume_recording(state));  // a second resume overrules that pause again
  EXPECT_FALSE(rec().pause_during_start);
  EXPECT_EQ(rec().segment_starter, SegmentStarter::Resume);
  for (auto& t : rec().stop_threads) (void)t.join();
}

TEST_F(RecStateTest, PoisonedLockAnswers) {
  store_running();
  poison(state);
  EXPECT_EQ(pause_recording(state).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(resume_recording(state).error(), "poisoned lock: another task failed inside");
}
