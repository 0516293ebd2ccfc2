// Joining segments and mixing audio with the real ffmpeg, on small generated files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "core/files.h"
#include "core/process_id.h"
#include "recording/audio_mix.h"
#include "recording/capture_args.h"
#include "recording/capture_readers.h"
#include "recording/capture_source.h"
#include "recording/capture_start.h"
#include "recording/ffmpeg_encoder.h"
#include "recording/next_segment.h"
#include "recording/take_clock.h"
#include "recording/segment_join.h"
#include "recording/wav_writer.h"
#include "support/invoke_harness.h"
#include "support/temp_tree.h"
#include "take_checks.h"

using namespace recording;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string s(const fs::path& p) { return core::path_utf8(p); }

// A capture segment cut off before its first fragment: only the file header remains.
void keep_only_header(const fs::path& p) {
  std::string b = *core::read_file(p);
  size_t moof = b.find("moof");
  ASSERT_NE(moof, std::string::npos);
  ASSERT_TRUE(core::write_file(p, b.substr(0, moof - 4)).ok());
}

size_t join_lists_in_temp() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(core::temp_dir()))
    if (e.path().filename().string().rfind("ondararec_concat", 0) == 0) ++n;
  return n;
}

TEST(JoinSegments, UsableSegmentsBecomeOneTakeAndTheRestIsDeleted) {
  TempTree tree;
  fs::create_directory(tree / "Joana's takes");
  const fs::path dir = tree / "Joana's takes";
  const std::vector<std::string> segs{s(dir / "OndaraRec t.part0.mp4"), s(dir / "OndaraRec t.part1.mp4"),
                                      s(dir / "OndaraRec t.part2.mp4")};
  ASSERT_TRUE(make_video(segs[0], 1.0, true));
  ASSERT_TRUE(make_video(segs[1], 1.0, true));
  ASSERT_TRUE(make_video(segs[2], 1.5, true));
  keep_only_header(core::u8path(segs[1]));
  EXPECT_TRUE(mp4_is_complete(core::u8path(segs[0])));
  EXPECT_FALSE(mp4_is_complete(core::u8path(segs[1])));

  const size_t lists_before = join_lists_in_temp();
  const std::string take = s(dir / "OndaraRec t.mp4");
  concat_segments(segs, take, true);
  auto info = probe_streams(take);
  EXPECT_TRUE(info.video);
  EXPECT_NEAR(info.duration_s, 2.5, 0.15);
  for (const auto& seg : segs) EXPECT_FALSE(fs::exists(core::u8path(seg))) << seg;
  EXPECT_EQ(join_lists_in_temp(), lists_before) << "each join removes its own list";

  // One usable segment is copied on its own.
  const std::string single = s(dir / "OndaraRec u.part0.mp4");
  ASSERT_TRUE(make_video(single, 1.0, true));
  concat_segments({single}, s(dir / "OndaraRec u.mp4"), false);
  EXPECT_NEAR(probe_streams(s(dir / "OndaraRec u.mp4")).duration_s, 1.0, 0.1);
  EXPECT_FALSE(fs::exists(core::u8path(single)));
}

// A full disk or a kill cuts a segment inside a fragment; the joiner used to stop there,
// with success, and the take lost every segment after it.
TEST(JoinSegments, ASegmentCutInsideAFragmentKeepsTheSegmentsAfterIt) {
  TempTree tree;
  const std::vector<std::string> segs{s(tree / "OndaraRec c.part0.mp4"), s(tree / "OndaraRec c.part1.mp4")};
  ASSERT_TRUE(make_video(segs[0], 3.0, true));
  ASSERT_TRUE(make_video(segs[1], 2.0, true));
  std::string first = *core::read_file(core::u8path(segs[0]));
  ASSERT_TRUE(core::write_file(core::u8path(segs[0]), first.substr(0, first.size() * 4 / 5)).ok());
  const std::string take = s(tree / "OndaraRec c.mp4");
  concat_segments(segs, take, true);
  auto info = probe_streams(take);
  EXPECT_TRUE(info.video);
  EXPECT_GE(info.duration_s, 2.0 + 1.5) << "the second segment follows what is left of the first";
}

class MixTest : public ::testing::Test {
 protected:
  std::string take() const { return s(tree / "OndaraRec m.mp4"); }
  std::string wav(const char* kind) const { return s(tree / (std::string("OndaraRec m.") + kind + ".wav")); }
  TempTree tree;
};

TEST_F(MixTest, AShortWavNeverCutsAVideoWhoseLengthCannotBeRead) {
  // A fragmented file's header gives no length, as with a take whose join failed.
  ASSERT_TRUE(make_video(take(), 3.0, true));
  ASSERT_TRUE(make_tone_wav(wav("mic"), 1.0, 0.5));
  ASSERT_TRUE(mux_audio_tracks(take(), {{wav("mic"), true, 0}}, 0));
  auto info = probe_streams(take());
  EXPECT_TRUE(info.video && info.audio);
  EXPECT_GT(info.duration_s, 2.9);
  EXPECT_FALSE(fs::exists(core::u8path(wav("mic"))));
  EXPECT_FALSE(fs::exists(core::u8path(take() + ".muxing.mp4")));
}

// Recorded sound is never cut to a shorter picture: the 4 s of sound stay whole.
TEST_F(MixTest, AnRf64WavIsMixedWholeBesideAShorterVideo) {
  ASSERT_TRUE(make_video(take(), 2.0, false));
  WavWriter::set_rf64_threshold_for_tests(1000);
  {
    auto w = WavWriter::create(core::u8path(wav("sys")), 2, 48000);
    ASSERT_TRUE(w.ok());
    for (int i = 0; i < 48000 * 2 * 4; ++i) (*w)->write_sample(i % 96 < 48 ? 0.5f : -0.5f);
    ASSERT_TRUE((*w)->finalise().ok());
  }
  WavWriter::set_rf64_threshold_for_tests(0xFFFFFFFFull - (kWavDataOffset - 8));
  ASSERT_EQ(core::read_file(core::u8path(wav("sys")))->substr(0, 4), "RF64");
  ASSERT_TRUE(mux_audio_tracks(take(), {{wav("sys"), false, 0}}, 0));
  auto info = probe_streams(take());
  EXPECT_TRUE(info.audio);
  EXPECT_NEAR(info.audio_s, 4.0, 0.1);
  auto mono = decode_audio_mono(take());
  EXPECT_TRUE(first_loud_instant(mono, 0.3f).has_value()) << "the RF64 samples reached the take";
}

TEST_F(MixTest, AFailedMixLeavesTheTakeAndItsSoundAsTheyWere) {
  ASSERT_TRUE(make_video(take(), 1.0, false));
  const std::string before = *core::read_file(core::u8path(take()));
  ASSERT_TRUE(core::write_file(core::u8path(wav("mic")), "RIFF but not a WAV").ok());
  EXPECT_FALSE(mux_audio_tracks(take(), {{wav("mic"), true, 0}}, 0));
  EXPECT_EQ(*core::read_file(core::u8path(take())), before);
  EXPECT_TRUE(fs::exists(core::u8path(wav("mic"))));
  EXPECT_FALSE(fs::exists(core::u8path(take() + ".muxing.mp4")));
}

// Two mixes at once (two takes finishing, in one copy of the program or two): each
// writes a log of its own, and the one a person finds under "ondararec_mux.log" is one
// mix's whole, its header and its own ffmpeg's words, never the two run together.
TEST_F(MixTest, TwoMixesAtOnceLeaveOneWholeLogInPlace) {
  const std::string good = s(tree / "OndaraRec boa.mp4"), bad = s(tree / "OndaraRec ruim.mp4");
  ASSERT_TRUE(make_video(good, 2.0, false));
  ASSERT_TRUE(make_video(bad, 2.0, false));
  const std::string good_wav = s(tree / "OndaraRec boa.sys.wav"), bad_wav = s(tree / "OndaraRec ruim.mic.wav");
  ASSERT_TRUE(make_tone_wav(good_wav, 2.0, 0.5));
  ASSERT_TRUE(core::write_file(core::u8path(bad_wav), "RIFF but not a WAV").ok());
  for (int round = 0; round < 3; ++round) {
    bool good_mixed = false, bad_mixed = true;
    std::thread a([&] { good_mixed = mux_audio_tracks(good, {{good_wav, false, 0}}, 0); });
    std::thread b([&] { bad_mixed = mux_audio_tracks(bad, {{bad_wav, true, 0}}, 0); });
    a.join();
    b.join();
    EXPECT_TRUE(good_mixed);
    EXPECT_FALSE(bad_mixed);
    auto log = core::read_file(mux_log_path());
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(log->rfind("SYNC: latencia_video=0ms  fontes=[", 0), 0u) << *log;
    EXPECT_EQ(log->find("SYNC:", 1), std::string::npos) << "one header only:\n" << *log;
    const bool bad_ones = log->find("fontes=[mic(0ms)]") != std::string::npos;
    EXPECT_EQ(log->find("OndaraRec boa") != std::string::npos, !bad_ones) << *log;
    EXPECT_EQ(log->find("OndaraRec ruim") != std::string::npos, bad_ones) << *log;
    // The good take is mixed now: the next round mixes a new sound into it again.
    ASSERT_TRUE(make_tone_wav(good_wav, 2.0, 0.5));
  }
  const std::string own = "ondararec_mux_" + std::to_string(core::current_process_id()) + "_";
  for (const auto& e : fs::directory_iterator(core::temp_dir()))
    EXPECT_NE(e.path().filename().string().rfind(own, 0), 0u) << "left: " << e.path();
}

TEST_F(MixTest, RemuxAudioMixesFromThePendingFile) {
  ASSERT_TRUE(make_video(take(), 2.0, false));
  ASSERT_TRUE(make_tone_wav(wav("sys"), 2.0, 0.5));
  ASSERT_TRUE(make_tone_wav(wav("mic"), 2.0, 0.5));
  ASSERT_TRUE(fs::remove(core::u8path(wav("mic"))));  // one of the two is gone
  tree.write("OndaraRec m.mux.json", serialize_mux_pendente({120, {{wav("sys"), false, 0}, {wav("mic"), true, 0}}}));
  InvokeHarness h;
  auto a = h.call("remux_audio", core::json::dump(core::json::Json{{"videoPath", take()}}));
  ASSERT_TRUE(a && a->ok) << (a ? a->error() : "no answer");
  EXPECT_TRUE(probe_streams(take()).audio);
  EXPECT_FALSE(fs::exists(tree / "OndaraRec m.mux.json"));
  EXPECT_FALSE(fs::exists(core::u8path(wav("sys"))));
}

}  // namespace

// A window's capture sends a frame only when the window changes and never repeats the
// last one. A stand-in source in the window source's place in the capture's command line
// (a filter source inside the graph) sends frames for its first second and then, like a
// window that stands still, nothing while it runs on: the stop does not wait for frames
// that never come, and the take's picture lasts the span, its last frame held.
TEST(SparseWindowFrames, AreHeldToTheSpanAtTheFinish) {
  TempTree tree;
  const std::string seg = s(tree.path() / "janela.part0.mp4");
  const fs::path log = tree.path() / "captura.log";
  CaptureArgs a;
  a.out = seg;
  a.fps = 30;
  a.target = CaptureTarget::window({1, "app.exe", "Janela", ""});
  a.w = 320;
  a.h = 240;
  a.encoder = "libx264";
  a.draw_mouse = 0;
  CaptureSource still_after_a_second;
  still_after_a_second.graph_head = "testsrc=size=320x240:rate=30,realtime,select='lt(t,1)'";
  still_after_a_second.to_memory = ",format=bgra";
  core::SpawnOptions o;
  o.program = FFMPEG_PATH();
  o.args = capture_arguments(a, still_after_a_second, false);
  EXPECT_NE(std::find(o.args.begin(), o.args.end(), "cfr"), o.args.end()) << "gaps between frames are filled";
  o.in = core::Stdio::pipe();
  o.out = core::Stdio::pipe();
  o.err = core::Stdio::truncate(log);

  const core::Instant zero = core::clock().now();
  SegmentClock clock{zero, 0, make_counter(-1), make_counter(-1), 0};
  auto child = core::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  auto progress = make_counter(0);
  auto reader = start_pipe_reader(**child, zero, progress, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  const core::Instant stop = core::clock().now();
  stop_capture_at(std::move(*child), clock, progress, stop, log);
  if (reader) (void)reader->join();
  EXPECT_LT(probe_streams(seg).video_s, 2.0) << "the segment ends at the window's last change";

  const std::string take = s(tree.path() / "janela.mp4");
  const PicturePlan plan = join_segments_on_clock(
      {{zero, stop}}, {{seg, 0, segment_origin(clock), std::chrono::microseconds(progress->load())}},
      std::chrono::nanoseconds(1'000'000'000 / 30), take, true);
  const double span_s = std::chrono::duration<double>(stop - zero).count();
  const auto info = probe_streams(take);
  EXPECT_TRUE(info.video);
  EXPECT_NEAR(info.video_s, span_s, 0.1 + 1.0 / 30) << "the picture lasts the span";
  EXPECT_GT(std::chrono::duration<double>(plan.held).count(), 1.5);
  EXPECT_TRUE(held_picture_notice(plan)) << "the stop says the picture was held";
  EXPECT_FALSE(fs::exists(core::u8path(seg)));
}
