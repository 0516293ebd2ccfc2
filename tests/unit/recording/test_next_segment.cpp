#include <gtest/gtest.h>

#include "unit/janelas/fake_desktop.h"
#include "core/files.h"
#include "recording/capture_start.h"
#include "recording/next_segment.h"
#include "unit/recording/fake_child.h"

using namespace recording;
using std::chrono::milliseconds;

namespace {

const core::Instant kStart{std::chrono::seconds(500)};

Recording paused_recording(int64_t last_out_us, int64_t direta, int64_t saida, uint64_t prev_pad, int64_t paused_after_ms) {
  Recording r;
  r.segment_paths = {"/t/take.part0.mp4"};
  r.segment_progress = {make_counter(last_out_us)};
  r.latencia_direta = make_counter(direta);
  r.latencia_saida = make_counter(saida);
  r.segment_pad_ms = prev_pad;
  r.segment_started = kStart;
  r.paused_at = kStart + milliseconds(paused_after_ms);
  return r;
}

}  // namespace

TEST(StartPad, GapBetweenTheLastEncodedFrameAndThePause) {
  struct Case {
    const char* what;
    int64_t out_us, direta, saida;
    uint64_t prev_pad;
    int64_t paused_after;
    uint64_t pad;
  };
  const Case cases[] = {
      {"gap under 150 ms", 10'000'000, 100, -1, 0, 10'100 + 149, 0},
      {"gap of 150 ms", 10'000'000, 100, -1, 0, 10'100 + 150, 150},
      {"ten minutes", 10'000'000, 100, -1, 0, 10'100 + 600'000, 120'000},
      {"latencies unmeasured", 10'000'000, -1, -1, 0, 10'400, 400},
      {"saida when direta is unknown", 10'000'000, -1, 250, 0, 10'400, 150},
      // A busy machine's capture that took 2.7 s to its first frame covered that much less.
      {"a slow start-up counts in full", 10'000'000, 2700, 100, 0, 13'100, 400},
      {"a latency is held to the readers' limit", 10'000'000, 7000, 100, 0, 15'400, 400},
      {"nothing encoded", 0, 300, -1, 0, 1'000, 700},
      {"the previous pad is not output of this capture", 10'000'000, 0, -1, 2'000, 9'000, 1'000},
      {"a pad longer than the output", 1'000'000, 0, -1, 5'000, 500, 500},
  };
  for (const auto& c : cases) {
    Recording r = paused_recording(c.out_us, c.direta, c.saida, c.prev_pad, c.paused_after);
    EXPECT_EQ(segment_start_pad_ms(r), c.pad) << c.what;
  }
  Recording running = paused_recording(0, 0, 0, 0, 0);
  running.paused_at.reset();
  EXPECT_EQ(segment_start_pad_ms(running), 0u);
  Recording pause_before_start = paused_recording(0, 0, 0, 0, -5'000);
  EXPECT_EQ(segment_start_pad_ms(pause_before_start), 0u);
  // A later segment that started up slower than segment 0 (a busy machine) is measured
  // from its own first frame.
  Recording slow = paused_recording(10'000'000, 100, -1, 0, 11'400);
  slow.segment_latency_ms = 900;
  EXPECT_EQ(segment_start_pad_ms(slow), 500u);
  EXPECT_EQ(segment_latency_ms(slow), 900u);
}

TEST(NextSegment, InstallResumesAtTheExpectedFirstFrame) {
  Recording r = paused_recording(1'000'000, 120, -1, 0, 3'000);
  r.paused = r.capture_lost = true;
  auto old = std::make_shared<testsupport::FakeChildLog>();
  auto log = std::make_shared<testsupport::FakeChildLog>();
  NextSegment seg;
  seg.child = testsupport::fake_child(log);
  seg.path = "/t/take.part1.mp4";
  seg.started = kStart + milliseconds(9'000);
  seg.progress = make_counter(0);
  janelas::JanelaAlvo moved{77, "app", "Cls", ""};
  install_resumed_segment(r, std::move(seg), CaptureTarget::window(moved), 640);
  EXPECT_FALSE(r.paused || r.capture_lost || r.paused_at);
  EXPECT_EQ(r.segment_paths.back(), "/t/take.part1.mp4");
  EXPECT_EQ(r.segment_progress.size(), 2u);
  EXPECT_EQ(r.segment_started, kStart + milliseconds(9'000));
  EXPECT_EQ(r.segment_pad_ms, 640u);
  EXPECT_EQ(r.segment_latency_ms, std::nullopt);  // not measured: segment 0's serves
  EXPECT_EQ(segment_latency_ms(r), 120u);
  EXPECT_EQ(r.target.as_window()->hwnd, 77u);
  ASSERT_TRUE(r.ffmpeg_child);
  EXPECT_FALSE(log->killed);
}

TEST(NextSegment, TargetValidation) {
  testsupport::FakeDesktop desk;
  desk.paths[100] = "C:\\apps\\Editor.exe";
  auto& gone = desk.add(10);
  gone.exists = false;
  desk.add(11).cls = "Other";
  desk.add(12).cls = "Notepad";  // same class and executable as the recorded one
  std::vector<janelas::MonitorInfo> monitors(1);
  monitors[0].geom = {1, 2, 0, 0, 2560, 1440};
  TargetSystem sys{&desk, [&] { return monitors; }};

  // A closed window is found again by executable and class, and its handle replaced.
  CaptureTarget t = CaptureTarget::window({10, "editor.exe", "Notepad", "old title"});
  auto r = validate_capture_target(sys, t, 640, 480, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_EQ(t.as_window()->hwnd, 12u);

  CaptureTarget no_exe = CaptureTarget::window({10, "", "Notepad", ""});
  EXPECT_EQ(validate_capture_target(sys, no_exe, 640, 480, true).error(), "a janela gravada não existe mais");
  CaptureTarget nothing_like_it = CaptureTarget::window({10, "other.exe", "Notepad", ""});
  EXPECT_EQ(validate_capture_target(sys, nothing_like_it, 640, 480, true).error(), "a janela gravada não existe mais");

  // Minimised: the watchdog waits, a resume restores it.
  desk.window(12).minimized = true;
  CaptureTarget min = CaptureTarget::window({12, "editor.exe", "Notepad", ""});
  EXPECT_EQ(validate_capture_target(sys, min, 640, 480, false).error(), "minimizada");
  EXPECT_TRUE(validate_capture_target(sys, min, 640, 480, true));
  EXPECT_FALSE(desk.window(12).minimized);

  // A monitor is scaled only when its size changed; gone or a region: unchanged.
  auto mon = [](uint32_t adapter, uint32_t output, std::optional<janelas::Region> reg = std::nullopt) {
    return CaptureTarget::monitor(MonitorTarget{adapter, output, reg, {}});
  };
  CaptureTarget same = mon(1, 2), gone_mon = mon(0, 0), region = mon(1, 2, janelas::Region{0, 0, 10, 10});
  EXPECT_FALSE(*validate_capture_target(sys, same, 2560, 1440, false));
  EXPECT_TRUE(*validate_capture_target(sys, same, 1920, 1080, false));
  EXPECT_FALSE(*validate_capture_target(sys, gone_mon, 1920, 1080, false));
  EXPECT_FALSE(*validate_capture_target(sys, region, 1920, 1080, false));
}

TEST(SegmentRules, NamesPathsSizes) {
  EXPECT_EQ(segment_path("C:\\x\\take.mp4", 0), "C:\\x\\take.part0.mp4");
  EXPECT_EQ(segment_path("/x/take.mp4", 12), "/x/take.part12.mp4");
  EXPECT_EQ(segment_path("C:\\x\\take.MP4", 0), "C:\\x\\take.MP4.part0");
  EXPECT_EQ(segment_path("C:\\x\\take", 1), "C:\\x\\take.part1");

  for (uint32_t v : {0u, 1u, 2u, 3u}) EXPECT_EQ(even_size(v), 2u);
  EXPECT_EQ(even_size(5), 4u);
  EXPECT_EQ(even_size(1365), 1364u);
  EXPECT_EQ(clamp_fps(5), 10u);
  EXPECT_EQ(clamp_fps(300), 240u);
  EXPECT_EQ(clamp_fps(60), 60u);
}

TEST(SegmentRules, TakePathMustBeALocalFile) {
  const std::string abs = core::path_utf8(std::filesystem::temp_directory_path() / "take.mp4");
  EXPECT_TRUE(validate_take_path(abs));
  // A network share is a normal place for takes.
  EXPECT_TRUE(validate_take_path("//server/share/take.mp4"));
  for (const std::string& bad : {std::string("take.mp4"), std::string("-i"), std::string("udp://1.2.3.4:5/x.mp4"),
                                std::string("pipe:1"), std::string("\\\\.\\pipe\\take"),
                                std::string("\\\\?\\C:\\take.mp4"), std::string("//?/C:/take.mp4"),
                                std::string("//./pipe/take"), abs + "\nx", abs + "\x7f", std::string(),
                                abs + "\xff"}) {
    EXPECT_FALSE(validate_take_path(bad)) << bad;
  }
}

TEST(SegmentRules, ReasonFromTheLog) {
  const std::string log =
      "ffmpeg version 5\r\n  Invalid argument for output_idx  \r\n[x] ERROR opening device\nfailed badly\n";
  EXPECT_EQ(log_reason(log, {"error", "invalid", "cannot"}, "x"), "Invalid argument for output_idx");
  EXPECT_EQ(log_reason(log, {"error"}, "x"), "[x] ERROR opening device");
  EXPECT_EQ(log_reason(log, {"failed", "closed"}, "x"), "failed badly");
  EXPECT_EQ(log_reason("", {"error"}, "a captura parou"), "a captura parou");
  EXPECT_EQ(log_reason("no newline at the end: cannot open", {"cannot"}, "x"), "no newline at the end: cannot open");
}

TEST(SegmentRules, LeftoverEncoderStatisticsAreDeleted) {
  const auto tmp = core::temp_dir();
  const auto old = std::filesystem::file_time_type::clock::now() - 2 * kEncoderStatsLeftOver;
  for (const char* n : {"ondararec_enc_1234_0.txt", "ondararec_enc_1234_1.txt", "OndaraRec_enc_1234_2.txt",
                        "ondararec_enc_1234_3.log"}) {
    ASSERT_TRUE(core::write_file(tmp / n, "0 0.0\n"));
    std::filesystem::last_write_time(tmp / n, old);
  }
  // Another copy of the program records now: its ffmpeg's file is being written.
  ASSERT_TRUE(core::write_file(tmp / "ondararec_enc_99_0.txt", "0 0.0\n"));
  delete_old_encoder_stats();
  EXPECT_FALSE(std::filesystem::exists(tmp / "ondararec_enc_1234_0.txt"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "ondararec_enc_1234_1.txt"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "OndaraRec_enc_1234_2.txt"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "ondararec_enc_1234_3.log"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "ondararec_enc_99_0.txt"));
  for (const char* n : {"OndaraRec_enc_1234_2.txt", "ondararec_enc_1234_3.log", "ondararec_enc_99_0.txt"})
    std::filesystem::remove(tmp / n);
}
