/*
 * Checks the small decisions of a finish (which latency counts, the start offset, the log line),
 * then stops a whole take whose only segment is not a video. The fixture swaps in fake audio and a
 * headless app that collects event names. The test fills the shared `RecState` with a hand-built
 * `Recording`, `stop_recording` takes it out, and the answer, the events and the files left on
 * disk are compared.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "core/files.h"
#include "host/headless.h"
#include "recording/audio_mix.h"
#include "recording/finish.h"
#include "recording/track_file.h"
#include "recording/tracker_internal.h"
#include "support/temp_tree.h"
#include "unit/recording/fake_audio_host.h"

namespace {

using namespace recording;
namespace fs = std::filesystem;

TEST(FinishParts, LatencyOffsetAndLogLine) {
  // The first value wins whenever it is not negative, so 0 is a real measurement; -1 means none
  // and hands over to the second.
  EXPECT_EQ(choose_video_latency(120, 400), 120);
  EXPECT_EQ(choose_video_latency(0, 400), 0);
  EXPECT_EQ(choose_video_latency(-1, 400), 400);
  EXPECT_EQ(choose_video_latency(-1, -1), -1);
  struct Case {
    int64_t latency;
    uint32_t offset;
  };
  // The offset is the latency held between 0 and 5000: 7000 becomes 5000 and -1 becomes 0.
  for (const Case& c : {Case{2000, 2000}, Case{2700, 2700}, Case{5000, 5000}, Case{7000, 5000}, Case{0, 0},
                        Case{-1, 0}, Case{150, 150}})
    EXPECT_EQ(start_offset_for(c.latency), c.offset) << c.latency;
  EXPECT_EQ(latency_log_line(1700000000, -1, 350, "C:\\v\\t.mp4"), "1700000000\tdireta=-1\tsaida=350\tC:\\v\\t.mp4\n");
  // A negative time is written as 0.
  EXPECT_EQ(latency_log_line(-5, 1, 2, "x"), "0\tdireta=1\tsaida=2\tx\n");
}

class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_audio_host_maker([this] { return audio.make_host(); });
    app.states().manage(state);
  }
  // The maker captures `this`, so it must be removed before the fixture is destroyed.
  void TearDown() override { install_audio_host_maker(nullptr); }

  std::vector<std::string> event_names() {
    // Drained before locking: the event callback takes `mu` itself, so draining with it held could
    // deadlock.
    app.drain();
    std::lock_guard<std::mutex> l(mu);
    return names;
  }

  testsupport::FakeAudio audio;
  testsupport::TempTree tree;
  std::mutex mu;  // guards names
  std::vector<std::string> names;
  // Declared after `mu` and `names`, so it is destroyed before them and its callback cannot
  // outlive what it uses.
  host::HeadlessApp app{[this](const std::string& n, const core::json::Json&) {
                          std::lock_guard<std::mutex> l(mu);
                          names.push_back(n);
                        },
                        nullptr};
  std::shared_ptr<RecState> state = std::make_shared<RecState>();
};

// No segment was usable: the take has no video. Its sound, track, journal and pending
// mix would serve nothing (there is no video to mix into or to redraw over) and would
// list as a take to recover: none of them is left; the latency line is still written.
TEST_F(StopTest, ATakeWithoutVideoLeavesNothingBesideIt) {
  const std::string take = core::path_utf8(tree / "OndaraRec f.mp4");
  const std::string stem = core::path_utf8(tree / "OndaraRec f");
  audio.set_device(testsupport::FakeAudio::Which::input, StreamConfig{1, 48000, SampleFormat::f32});

  Recording r;
  r.output_path = take;
  r.segment_paths = {core::path_utf8(tree.write("OndaraRec f.part0.mp4", "not a video"))};
  r.audio_capture = start_audio_recorder(true, false, take, core::clock().now());
  // The stream must be open before samples are delivered to it.
  audio.wait_for_streams(1);
  audio.deliver(testsupport::FakeAudio::Which::input, std::vector<float>(20000, 0.2f));
  r.tracker = tracker_start_unsampled({}, false);
  ASSERT_EQ(toggle_holo(*r.tracker), ToggleOutcome::opened);
  tracker_keep_journal(*r.tracker, take, JournalHeader{true, 30, {0, 0, 100, 50, 640, 360}}, [] { return 150u; });
  // Puts the journal on disk now, so that its absence after the stop means it was removed.
  tracker_flush_journal(*r.tracker);
  r.latencia_saida->store(150);
  r.geom = {0, 0, 100, 50, 640, 360};
  r.fps = 30;
  **state->lock() = std::move(r);

  auto answer = stop_recording(app, *state);
  EXPECT_EQ(answer.error(), "A gravação não gerou o vídeo (o ffmpeg pode ter falhado).");
  EXPECT_FALSE((**state->lock()).has_value());
  EXPECT_EQ(event_names(), (std::vector<std::string>{"capture-stopped", "mux-failed"}));

  std::vector<std::string> left;
  // Walks subfolders too and counts files only, so an empty folder would not fail the test.
  for (const auto& e : fs::recursive_directory_iterator(tree.path()))
    if (!e.is_directory()) left.push_back(core::path_utf8(e.path()));
  EXPECT_EQ(left, std::vector<std::string>{}) << "segment, sound, pending mix, track and journal are gone";
  EXPECT_FALSE(fs::exists(core::u8path(stem + ".mic.wav")));
  EXPECT_FALSE(fs::exists(core::u8path(pending_mix_path(take))));
  EXPECT_FALSE(load_track_file(sidecar_path(take)).ok());

  auto log = core::read_file(core::temp_dir() / "ondararec_latencia.log");
  ASSERT_TRUE(log.ok());
  // Searched for rather than compared whole, as the log lies outside the test's tree and may hold
  // other lines. `direta` is -1 because only `latencia_saida` was stored.
  EXPECT_NE(log->find("\tdireta=-1\tsaida=150\t" + take + "\n"), std::string::npos);

  // The first stop emptied the state, so a second one finds no take.
  EXPECT_EQ(stop_recording(app, *state).error(), "Nenhuma gravação em andamento.");
  finish_before_quit(app);  // nothing left to finish: returns at once
}

}  // namespace
