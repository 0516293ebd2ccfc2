// Quitting while a take is being finished: the quit waits for that finish.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/files.h"
#include "core/process.h"
#include "host/headless.h"
#include "recording/finish.h"
#include "recording/track_journal.h"
#include "recording/tracker_internal.h"
#include "support/temp_tree.h"

namespace {

using namespace recording;
namespace fs = std::filesystem;

TEST(FinishBeforeQuit, WaitsForAFinishAlreadyUnderWay) {
  testsupport::TempTree tree;
  const fs::path fifo = tree / "release";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  host::HeadlessApp app([](const std::string&, const core::json::Json&) {}, nullptr);
  auto state = std::make_shared<RecState>();
  app.states().manage(state);

  // A capture that ends only when the test lets it: the finish blocks on it.
  core::SpawnOptions o;
  o.program = "sh";
  o.args = {"-c", "cat \"$0\" >/dev/null", core::path_utf8(fifo)};
  o.in = core::Stdio::pipe();
  auto child = core::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  const std::string take = core::path_utf8(tree / "OndaraRec q.mp4");
  Recording r;
  r.output_path = take;
  r.ffmpeg_child = std::move(*child);
  r.tracker = tracker_start_unsampled({}, false);
  toggle_holo(*r.tracker);
  // The journal goes last of all, at the end of the finish.
  tracker_keep_journal(*r.tracker, take, JournalHeader{true, 30, {}}, [] { return 0u; });
  tracker_flush_journal(*r.tracker);
  ASSERT_TRUE(fs::exists(core::u8path(journal_path(take))));
  **state->lock() = std::move(r);

  std::thread stopping([&] { (void)stop_recording(app, *state); });
  while ((**state->lock()).has_value()) std::this_thread::yield();

  std::atomic<bool> finished_when_quit_returned{false};
  std::thread quitting([&] {
    finish_before_quit(app);
    finished_when_quit_returned = !fs::exists(core::u8path(journal_path(take)));
  });
  // Whatever the scheduling, the quit cannot return before the capture is released.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  { std::ofstream(fifo) << "x"; }
  quitting.join();
  stopping.join();
  EXPECT_TRUE(finished_when_quit_returned.load()) << "the quit returned before the finish ended";
}

}  // namespace
