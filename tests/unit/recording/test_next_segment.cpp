#include <gtest/gtest.h>

#include "unit/janelas/fake_desktop.h"
#include "core/files.h"
#include "recording/capture_start.h"
#include "recording/next_segment.h"
#include "recording/pause_resume.h"
#include "support/temp_tree.h"
#include "unit/recording/fake_child.h"

using namespace recording;
using std::chrono::milliseconds;

namespace {

const core::Instant kStart{std::chrono::seconds(500)};

}  // namespace

// The take's spans follow the instants the user asked for, whatever the capture does:
// a pause while the capture is lost or while a resume is starting ends the span too, and
// a segment belongs to the span it was installed in.
TEST(TakeSpans, FollowTheAskedInstants) {
  RecState state;
  {
    auto g = state.lock();
    Recording r;
    r.take_zero = kStart;
    r.span_begin = kStart;
    r.segment_paths = {"/t/take.part0.mp4"};
    r.segment_progress = {make_counter(0)};
    r.segment_clocks = {SegmentClock{kStart, 0, make_counter(-1), make_counter(-1), 0}};
    r.capture_lost = true;  // the watchdog is restarting it: the span goes on meanwhile
    **g = std::move(r);
  }
  ASSERT_TRUE(pause_recording(state));
  {
    auto g = state.lock();
    Recording& r = ***g;
    ASSERT_EQ(r.spans.size(), 1u);
    EXPECT_EQ(r.spans[0].begin, kStart);
    EXPECT_FALSE(r.span_begin);
    EXPECT_TRUE(r.paused);
    // A second pause changes nothing.
  }
  ASSERT_TRUE(pause_recording(state));
  auto g = state.lock();
  Recording& r = ***g;
  EXPECT_EQ(r.spans.size(), 1u);

  open_span(r, kStart + milliseconds(9'000));
  open_span(r, kStart + milliseconds(9'500));  // one open span at a time
  EXPECT_EQ(r.span_begin, kStart + milliseconds(9'000));
  auto log = std::make_shared<testsupport::FakeChildLog>();
  NextSegment seg;
  seg.child = testsupport::fake_child(log);
  seg.path = "/t/take.part1.mp4";
  seg.started = kStart + milliseconds(9'100);
  seg.clock.started = seg.started;
  seg.progress = make_counter(0);
  janelas::JanelaAlvo moved{77, "app", "Cls", ""};
  install_resumed_segment(r, std::move(seg), CaptureTarget::window(moved), 0);
  EXPECT_FALSE(r.paused || r.capture_lost || r.paused_at);
  EXPECT_EQ(r.segment_paths.back(), "/t/take.part1.mp4");
  ASSERT_EQ(r.segment_clocks.size(), 2u);
  EXPECT_EQ(r.segment_clocks[1].span, 1u);
  EXPECT_EQ(r.target.as_window()->hwnd, 77u);
  close_span(r, kStart + milliseconds(10'000));
  ASSERT_EQ(r.spans.size(), 2u);
  EXPECT_EQ(r.spans[1], (ClockSpan{kStart + milliseconds(9'000), kStart + milliseconds(10'000)}));
  EXPECT_EQ(take_length(r.spans), milliseconds(10'000) - milliseconds(9'000) + (r.spans[0].end - kStart));
  ASSERT_TRUE(r.ffmpeg_child);
  EXPECT_FALSE(log->killed);
}

// A segment's first frame as its capture log names it, against the wall clock read
// beside its start; without that line, the encoder-statistics estimate.
TEST(TakeSpans, SegmentOriginFromTheLogElseTheStatistics) {
  testsupport::TempTree t;
  const auto log =
      t.write("capture.log", "Input #0, x11grab, from ':99':\n  Duration: N/A, start: 1700000000.250000, bitrate: N/A\n");
  SegmentClock c{kStart, 1'700'000'000'000'000, make_counter(-1), make_counter(40), 0};
  measure_segment_origin(c, log);
  EXPECT_EQ(c.origin_us->load(), 250'000);
  EXPECT_EQ(segment_origin(c), kStart + milliseconds(250));
  // A grab on a 30 fps beat stands for the 33 ms before it: placed at their middle.
  SegmentClock beat{kStart, 1'700'000'000'000'000, make_counter(-1), make_counter(40), 0};
  beat.half_frame_us = half_frame_us(30);
  measure_segment_origin(beat, log);
  EXPECT_EQ(beat.origin_us->load(), 250'000 - 16'666);
  SegmentClock d{kStart, 0, make_counter(-1), make_counter(40), 0};
  measure_segment_origin(d, t.path() / "none.log");
  EXPECT_EQ(segment_origin(d), kStart + milliseconds(40));
  SegmentClock unknown{kStart, 0, make_counter(-1), make_counter(-1), 0};
  EXPECT_EQ(segment_origin(unknown), kStart);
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
  // The next segment is taken from where the output is now, region or not; a gone one
  // stays where it last was.
  EXPECT_EQ(std::get<MonitorTarget>(same.what).desktop, monitors[0].geom);
  EXPECT_EQ(std::get<MonitorTarget>(region.what).desktop, monitors[0].geom);
  EXPECT_EQ(std::get<MonitorTarget>(gone_mon.what).desktop, janelas::MonitorGeom{});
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
