/*
 * Checks what is handed to ffmpeg for a screen capture and what is decided before it starts. Most
 * tests build a CaptureArgs, turn it into a source (ddagrab, gfxcapture or x11grab) and compare
 * the resulting argument list, where order matters because an option takes the next argument as
 * its value. Others cover the log each run keeps from creation to release, the cleanup of logs
 * left by dead processes, and the checks that turn a start request into a capture area. The log
 * tests write to the real temporary folder, under names that carry a process id.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "core/process_id.h"
#include "recording/capture_args.h"
#include "recording/capture_source.h"
#include "recording/capture_start.h"
#include "recording/fps_probe.h"
#include "support/temp_tree.h"
#include "unit/recording/fake_child.h"

using namespace recording;
namespace fs = std::filesystem;
using V = std::vector<std::string>;

namespace {

// The desktop geometry is always 1920 x 1080 at the origin, whatever the adapter and output; a
// region is counted from that monitor's corner.
CaptureTarget monitor(uint32_t adapter, uint32_t output, std::optional<janelas::Region> region = std::nullopt) {
  return CaptureTarget::monitor(MonitorTarget{adapter, output, region, janelas::MonitorGeom{adapter, output, 0, 0, 1920, 1080}});
}

// A complete baseline, so that each test changes just the fields it is about. Scaling, padding,
// the statistics file and the graph script stay at their defaults.
CaptureArgs args(CaptureTarget t, std::string encoder = "h264_nvenc") {
  CaptureArgs a;
  a.out = "/takes/take.part0.mp4";
  a.fps = 60;
  a.target = std::move(t);
  a.w = 1920;
  a.h = 1080;
  a.encoder = std::move(encoder);
  a.draw_mouse = 1;
  return a;
}

// Source and command are built from the same values, so a field changed in a reaches both the
// graph and the encoder arguments.
V dda(const CaptureArgs& a, bool stats = false) {
  return capture_arguments(a, ddagrab_source(a.target, a.fps, a.w, a.h, a.draw_mouse), stats);
}

// Compares whole arguments: a search for -stats_enc_pre is not satisfied by -stats_enc_pre_fmt.
bool has(const V& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

std::string after(const V& v, const std::string& s) {
  auto it = std::find(v.begin(), v.end(), s);
  return it == v.end() || it + 1 == v.end() ? std::string("<none>") : *(it + 1);
}

}  // namespace

TEST(CaptureArgs, WholeMonitorOnTheFirstAdapter) {
  CaptureArgs a = args(monitor(0, 1));
  // Statistics need both this file and the stats flag; the checks below take away one at a time.
  a.stats = std::filesystem::path("/tmp/ondararec_enc_7_0.txt");
  EXPECT_EQ(dda(a, true),
            (V{"-y", "-filter_complex",
               "ddagrab=output_idx=1:framerate=60:draw_mouse=1,hwdownload,format=bgra,crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0,"
               "format=nv12",
               "-c:v", "h264_nvenc", "-preset", "p5", "-cq", "23", "-fps_mode", "cfr", "-r", "60", "-g", "120",
               "-frame_drop_threshold", "0.5", "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "200000", "-stats_enc_pre",
               "/tmp/ondararec_enc_7_0.txt", "-stats_enc_pre_fmt", "{n} {t}", "-flush_packets", "1", "-f", "mp4",
               "file:/takes/take.part0.mp4", "-progress", "pipe:1", "-nostats"}));
  // Without statistics support (or without a file) nothing of them is passed.
  EXPECT_FALSE(has(dda(a, false), "-stats_enc_pre"));
  a.stats.reset();
  EXPECT_FALSE(has(dda(a, true), "-stats_enc_pre"));

  // A capture waiting at a gate reads the same graph from there; nothing else changes.
  V inline_graph = dda(a);
  // Switches the graph from an inline argument to a file that ffmpeg reads it from.
  a.graph_script = std::filesystem::path("/tmp/ondararec_gate_7_0.fifo");
  V gated = dda(a);
  ASSERT_EQ(gated.size(), inline_graph.size());
  EXPECT_EQ(after(gated, "-filter_complex_script"), "/tmp/ondararec_gate_7_0.fifo");
  EXPECT_FALSE(has(gated, "-filter_complex"));
  // The inline command is patched in two places, the option and its value. Comparing the whole
  // lists afterwards proves that the rest is equal and in the same order.
  auto at = std::find(inline_graph.begin(), inline_graph.end(), "-filter_complex") - inline_graph.begin();
  inline_graph[size_t(at)] = "-filter_complex_script";
  inline_graph[size_t(at) + 1] = "/tmp/ondararec_gate_7_0.fifo";
  EXPECT_EQ(gated, inline_graph);
}

TEST(CaptureArgs, SourcesAndDevices) {
  struct Case {
    CaptureTarget target;
    std::string graph_start;
    std::string device;  // "<none>" without hardware-device arguments
  };
  janelas::JanelaAlvo win{0x1234, "a.exe", "C", "T"};
  // The output index counts within its adapter, so output 2 looks the same on adapters 0 and 2,
  // and the device argument is what tells them apart; adapter 0 needs none. The window handle
  // 0x1234 is printed in decimal, 4660. The offset of -50 is passed on as it is, since range
  // checks belong to monitor_capture_area.
  const Case cases[] = {
      {monitor(0, 2), "ddagrab=output_idx=2:framerate=60:draw_mouse=0,", "<none>"},
      {monitor(2, 2), "ddagrab=output_idx=2:framerate=60:draw_mouse=0,", "d3d11va=dda:2"},
      {monitor(1, 0, janelas::Region{100, -50, 640, 480}),
       "ddagrab=output_idx=0:framerate=60:draw_mouse=0:video_size=640x480:offset_x=100:offset_y=-50,", "d3d11va=dda:1"},
      {CaptureTarget::window(win),
       "gfxcapture=hwnd=4660:capture_cursor=0:max_framerate=60:width=1920:height=1080:resize_mode=scale_aspect:"
       "display_border=0,",
       "<none>"},
  };
  for (const auto& c : cases) {
    CaptureArgs a = args(c.target);
    a.draw_mouse = 0;
    V v = dda(a);
    // Compares the beginning only, as the download and format steps follow.
    EXPECT_EQ(after(v, "-filter_complex").rfind(c.graph_start, 0), 0u) << after(v, "-filter_complex");
    EXPECT_EQ(after(v, "-init_hw_device"), c.device);
    if (c.device != "<none>") {
      EXPECT_EQ(v[1], "-init_hw_device");  // right after -y, before the graph
      EXPECT_EQ(after(v, "-filter_hw_device"), "dda");
    }
  }
}

TEST(CaptureArgs, FilterPieces) {
  // Scaling replaces the even crop; a region or a window is never cropped; the pad is
  // written with exactly three decimals.
  struct Case {
    CaptureTarget target;
    bool scale;
    uint64_t pad;
    std::string tail;  // the graph after "format=bgra"
  };
  // The pad is given in milliseconds and written in seconds: 5 becomes 0.005 and 1234 becomes
  // 1.234. A pad of 0 leaves tpad out altogether. The order is fixed too: crop or scale, then the
  // pad, then the conversion to nv12 at the end.
  const Case cases[] = {
      {monitor(0, 0), false, 0, ",crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0,format=nv12"},
      {monitor(0, 0), true, 5, ",scale=1920:1080:flags=bicubic,tpad=start_duration=0.005:start_mode=clone,format=nv12"},
      {monitor(0, 0, janelas::Region{0, 0, 640, 480}), false, 150,
       ",tpad=start_duration=0.150:start_mode=clone,format=nv12"},
      {CaptureTarget::window({7, "", "", ""}), false, 1234, ",tpad=start_duration=1.234:start_mode=clone,format=nv12"},
      {CaptureTarget::window({7, "", "", ""}), false, 120000, ",tpad=start_duration=120.000:start_mode=clone,format=nv12"},
  };
  for (const auto& c : cases) {
    CaptureArgs a = args(c.target);
    a.scale = c.scale;
    a.pad_ms = c.pad;
    const std::string g = after(dda(a), "-filter_complex");
    const std::string mark = "format=bgra";
    // Cutting after the mark removes the part that differs between monitors and windows, so one
    // expected tail serves both.
    EXPECT_EQ(g.substr(g.find(mark) + mark.size()), c.tail) << g;
  }
}

TEST(CaptureArgs, EncoderArgumentsAndRates) {
  CaptureArgs a = args(monitor(0, 0), "libx264");
  V v = dda(a);
  auto at = std::find(v.begin(), v.end(), "-c:v");
  ASSERT_NE(at, v.end());
  // The ten arguments are compared as one run, because a value parted from its option would be
  // read as something else.
  EXPECT_EQ(V(at, at + 10), (V{"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-tune", "zerolatency"}));
  EXPECT_FALSE(has(dda(args(monitor(0, 0), "h264_qsv")), "-pix_fmt"));
  EXPECT_FALSE(has(dda(args(monitor(0, 0), "h264_qsv")), "-threads")) << "a hardware encoder keeps its own";

  // The software encoder's slices follow the picture's rate, not the machine's cores.
  struct Rate {
    uint32_t w, h, fps, threads;
  };
  // In pixels per second, 27.6 million give 2 threads, 62.2 million give 4 and 124.4 million give
  // 8. Four times that last rate, at 3840 x 2160 and 60 fps, gives 16 and not 32, and the tiny
  // picture still gets 2.
  for (const Rate r : {Rate{1280, 720, 30, 2}, Rate{1920, 1080, 30, 4}, Rate{1920, 1080, 60, 8},
                       Rate{3840, 2160, 60, 16}, Rate{320, 240, 5, 2}}) {
    CaptureArgs sized = a;
    sized.w = r.w, sized.h = r.h, sized.fps = r.fps;
    EXPECT_EQ(after(dda(sized), "-threads"), std::to_string(r.threads)) << r.w << "x" << r.h << "@" << r.fps;
  }

  // The frame-rate probe passes what was asked, even beyond what a recording uses.
  a.fps = 300;
  // 300 is past the 120 fps that validate_start_request accepts, so this shows that the argument
  // builder does not clamp. The key-frame interval follows at two seconds, 600 frames.
  v = dda(a);
  EXPECT_NE(after(v, "-filter_complex").find("framerate=300:"), std::string::npos);
  EXPECT_EQ(after(v, "-r"), "300");
  EXPECT_EQ(after(v, "-g"), "600");
}

TEST(CaptureArgs, OutputIsAlwaysAnMp4File) {
  // A take name without ".mp4", or one that reads like a URL or an option, still names
  // an MP4 file: the format is explicit and the name goes through the file protocol.
  for (const std::string out : {"/takes/take.part3", "/takes/udp:/x.part0.mp4", "-i"}) {
    CaptureArgs a = args(monitor(0, 0));
    a.out = out;
    V v = dda(a);
    // The prefix keeps ffmpeg from reading the name as a protocol or an option: "-i" arrives as
    // "file:-i".
    auto it = std::find(v.begin(), v.end(), "file:" + out);
    ASSERT_NE(it, v.end()) << out;
    EXPECT_EQ(*(it - 1), "mp4");
    EXPECT_EQ(*(it - 2), "-f");
    // The bare name must not appear as well. For "-i" this holds because ddagrab works inside the
    // graph and needs no input option; an x11grab command does pass one.
    EXPECT_FALSE(has(v, out));
  }
}

TEST(CaptureArgs, X11Grab) {
  // A window id of 0 selects an area of the display: its corner at 1920,40 and its size, in
  // desktop coordinates. The region in the target below counts from the monitor instead.
  X11Grab area{":5", 0, 1920, 40, 1280, 720};
  CaptureArgs a = args(monitor(0, 1, janelas::Region{0, 40, 1280, 720}));
  a.w = 1280;
  a.h = 720;
  // Rate and cursor come from these arguments and not from the CaptureArgs, which still says 60
  // fps with the cursor drawn.
  CaptureSource s = x11grab_source(area, 30, 1280, 720, 0);
  EXPECT_EQ(s.input_args, (V{"-f", "x11grab", "-probesize", "32", "-analyzeduration", "0", "-framerate", "30",
                             "-draw_mouse", "0", "-grab_x", "1920", "-grab_y", "40", "-video_size", "1280x720", "-i",
                             ":5", "-f", "lavfi", "-i", "color=c=black:s=16x16:r=1:d=1"}))
      << "the grab is input 0, read on a thread of its own beside a second input";
  // With two inputs the graph has to name the grab as [0:v]. The target has a region, so no even
  // crop is expected.
  V v = capture_arguments(a, s, false);
  EXPECT_EQ(after(v, "-filter_complex"), "[0:v]format=bgr0,format=nv12") << "the grab's own layout, not converted";
  EXPECT_EQ(V(v.begin() + 1, v.begin() + 1 + s.input_args.size()), s.input_args);  // the input comes before the graph

  // A window is grabbed at whatever size it has and scaled to the recording's.
  X11Grab win{":5", 0x600001, 0, 0, 0, 0};
  // With a window id the position and size fields are left out of the command, so zeros there are
  // fine. The id is printed in decimal: 0x600001 is 6291457.
  s = x11grab_source(win, 30, 800, 600, 1);
  EXPECT_EQ(s.input_args, (V{"-f", "x11grab", "-probesize", "32", "-analyzeduration", "0", "-framerate", "30",
                             "-draw_mouse", "1", "-window_id", "6291457", "-i", ":5", "-f", "lavfi", "-i",
                             "color=c=black:s=16x16:r=1:d=1"}));
  // The requested 800 x 600 appears only here, as a scale after the grab, and not as -video_size
  // on the input.
  EXPECT_EQ(s.to_memory, "format=bgr0,scale=800:600:flags=bicubic");
}

// Two capture runs at once (a take and the frame-rate probe, or the takes of two copies
// of the program): each writes a log of its own, which the other never empties, and each
// reads back only its own ffmpeg's words. Once a run ends, its log replaces the one a
// person finds under the capture log's name.
TEST(CaptureArgs, EachRunWritesItsOwnLogAndTheEndedOneGoesIntoPlace) {
  // Text from before either run, so the test can see exactly when the shared log gets replaced.
  ASSERT_TRUE(core::write_file(capture_log_path(), "an older run\n"));
  CaptureLogHandle first = CaptureLog::make();
  auto cmd = capture_process(args(monitor(0, 0)), *first);
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_EQ(cmd->in.kind, core::Stdio::Kind::Pipe);
  EXPECT_EQ(cmd->out.kind, core::Stdio::Kind::Pipe);
  // Messages go to the run's own file through stderr; stdout stays a pipe of its own because
  // -progress pipe:1 writes there.
  EXPECT_EQ(cmd->err.kind, core::Stdio::Kind::FileTruncate);
  EXPECT_EQ(cmd->err.file, first->path());
  EXPECT_EQ(first->path().parent_path(), core::temp_dir());
  // The process id in the name is what lets delete_left_capture_logs tell later whether the log's
  // owner still runs.
  EXPECT_EQ(first->path().filename().string().rfind("ondararec_ffmpeg_" + std::to_string(core::current_process_id()) + "_", 0),
            0u);
  // No process has been started yet, but the file is already there and empty.
  EXPECT_EQ(*core::read_file(first->path()), "");
  { std::ofstream(first->path(), std::ios::app | std::ios::binary) << "[x11grab] Error opening input: the first run's\n"; }

  CaptureLogHandle second = CaptureLog::make();
  EXPECT_NE(second->path(), first->path());
  // Preparing the second command is the moment that could empty a log, so the first one is read
  // again after it.
  ASSERT_TRUE(capture_process(args(monitor(0, 0)), *second));
  { std::ofstream(second->path(), std::ios::app | std::ios::binary) << "the second run is fine\n"; }
  EXPECT_EQ(*core::read_file(first->path()), "[x11grab] Error opening input: the first run's\n")
      << "a second run never empties the first's log";
  EXPECT_EQ(*core::read_file(capture_log_path()), "an older run\n") << "nothing moves while both run";

  // The first run's ffmpeg ended at once: its own reason, not the second's words.
  auto exited = std::make_shared<testsupport::FakeChildLog>();
  // The child has already ended before it is first polled, and the segment path names no file, so
  // the wait ends through the exit and not through a first frame.
  exited->exited = true;
  auto child = testsupport::fake_child(exited);
  auto failed = wait_first_frame(*child, core::path_utf8(core::temp_dir() / "no segment.mp4"), first->path());
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->exited);
  // The reason comes from the log path that was passed in, without the final line break;
  // read_capture_log below keeps it.
  EXPECT_EQ(failed->reason, "[x11grab] Error opening input: the first run's");
  EXPECT_EQ(read_capture_log(second->path()), "the second run is fine\n");

  // Copied while the handles are alive, since the paths are still needed after both are released.
  const fs::path first_path = first->path(), second_path = second->path();
  // Releasing the handle is what ends a run here: the log leaves its own path and its text takes
  // the place of the older run's.
  first.reset();
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_EQ(*core::read_file(capture_log_path()), "[x11grab] Error opening input: the first run's\n");
  EXPECT_EQ(*core::read_file(second_path), "the second run is fine\n") << "the running one is left alone";
  second.reset();
  EXPECT_FALSE(fs::exists(second_path));
  EXPECT_EQ(*core::read_file(capture_log_path()), "the second run is fine\n") << "the last to end is in place";
}

// A crash leaves its run's log behind; the next start removes those of processes that no
// longer run, never one of a copy of the program still running, nor any other file.
TEST(CaptureArgs, RunLogsOfProcessesThatNoLongerRunAreRemoved) {
  const fs::path tmp = core::temp_dir();
  const std::string self = std::to_string(core::current_process_id());
  // 4000000000 does not fit a signed 32-bit integer but still has to be read as a process id. The
  // mux logs follow the same naming and are cleaned up by the same call.
  const std::vector<std::string> gone_names = {"ondararec_ffmpeg_999999999_0.log", "ondararec_ffmpeg_4000000000_12.log",
                                               "ondararec_mux_999999999_3.log"};
  // Each name misses the pattern in one way: the owner is still running, there is no id, the id is
  // not a number, the counter is empty, or the extension differs. Matching more loosely would
  // delete files that belong to someone else.
  const std::vector<std::string> kept_names = {"ondararec_ffmpeg_" + self + "_900.log", "ondararec_ffmpeg.log",
                                               "ondararec_ffmpeg_x_1.log", "ondararec_ffmpeg_999999999_.log",
                                               "ondararec_ffmpeg_999999999_1.txt", "ondararec_mux.log"};
  for (const auto& n : gone_names) ASSERT_TRUE(core::write_file(tmp / n, "left\n"));
  for (const auto& n : kept_names) ASSERT_TRUE(core::write_file(tmp / n, "kept\n"));
  delete_left_capture_logs();
  for (const auto& n : gone_names) EXPECT_FALSE(fs::exists(tmp / n)) << n;
  for (const auto& n : kept_names) {
    EXPECT_TRUE(fs::exists(tmp / n)) << n;
    std::error_code ec;
    // The cleanup has just shown that it keeps these, so the test has to remove what it wrote
    // itself.
    if (n != "ondararec_ffmpeg.log") fs::remove(tmp / n, ec);
  }
  // The premise of the cases above: the id used for the dead owners is not in use, while this
  // process counts as running.
  EXPECT_FALSE(core::process_is_running(999999999));
  EXPECT_TRUE(core::process_is_running(core::current_process_id()));
}

TEST(CaptureArgs, EncoderStatisticsAreAskedOfTheHelpText) {
  const std::string help = "Advanced per-stream options:\n-stats_enc_pre      write encoding stats\n-stats_enc_pre_fmt x\n";
  // The name must open its line and end there. A space or a [ may follow, but _fmt makes it a
  // different option, and a mention later in a line does not count.
  EXPECT_TRUE(help_lists_option(help, "-stats_enc_pre"));
  EXPECT_TRUE(help_lists_option("x\n-stats_enc_pre[:<stream_spec>] <output>  write stats\n", "-stats_enc_pre"));
  EXPECT_FALSE(help_lists_option("-stats_enc_pre_fmt  format\n", "-stats_enc_pre"));
  EXPECT_FALSE(help_lists_option("  see -stats_enc_pre too\n", "-stats_enc_pre"));
  EXPECT_FALSE(help_lists_option("-vsync  set video sync\n", "-stats_enc_pre"));
}

TEST(StartRequest, TheCapturedAreaIsTheListedMonitorsAndARegionMustLieOnIt) {
  const auto listed = [](uint32_t adapter, uint32_t output, int32_t x, int32_t y, uint32_t w, uint32_t h) {
    janelas::MonitorInfo m;
    m.geom = janelas::MonitorGeom{adapter, output, x, y, w, h};
    return m;
  };
  // The second monitor lies left of the origin and is 1921 wide, which brings in a negative
  // position and an odd size that has to be evened.
  const std::vector<janelas::MonitorInfo> monitors{listed(0, 0, 0, 0, 1280, 800), listed(1, 0, -1920, 0, 1921, 1080)};
  const std::string off = "A região escolhida não fica dentro do monitor; escolha uma área na tela.";
  struct Case {
    const char* name;
    // Only the adapter and output of the request are used to find the monitor; its position and
    // size may disagree with the list.
    janelas::MonitorGeom asked;
    std::optional<janelas::Region> region;
    std::string error;  // empty: captured as `geom`
    // In desktop coordinates and with even sizes, while a region is counted from the monitor's own
    // corner.
    janelas::MonitorGeom geom;
  };
  // For the region on the left monitor, -1920 + 100 gives x = -1820, and the width 641 drops to
  // 640. On the 1280 wide monitor, 640 + 640 just fits and 642 + 640 = 1282 does not. The largest
  // values guard the sum itself: 2147483647 + 320 overflows a signed 32-bit integer, and a wrapped
  // result could seem to lie inside.
  const Case cases[] = {
      // The request's own size is stale or made up: the monitor's real one is captured.
      {"whole monitor asked smaller", {0, 0, 0, 0, 320, 240}, std::nullopt, "", {0, 0, 0, 0, 1280, 800}},
      {"odd monitor to the left", {1, 0, 0, 0, 1, 1}, std::nullopt, "", {1, 0, -1920, 0, 1920, 1080}},
      {"region", {1, 0, -1920, 0, 1921, 1080}, janelas::Region{100, 50, 641, 480}, "", {1, 0, -1820, 50, 640, 480}},
      {"region to the edge", {0, 0, 0, 0, 1280, 800}, janelas::Region{640, 400, 640, 400}, "", {0, 0, 640, 400, 640, 400}},
      {"one pixel past the edge", {0, 0, 0, 0, 1280, 800}, janelas::Region{642, 0, 640, 400}, off, {}},
      {"largest sizes", {0, 0, 0, 0, 1280, 800}, janelas::Region{0, 0, 4294967295u, 4294967295u}, off, {}},
      {"largest offset", {0, 0, 0, 0, 1280, 800}, janelas::Region{2147483647, 0, 320, 240}, off, {}},
      {"negative offset", {0, 0, 0, 0, 1280, 800}, janelas::Region{-2, 0, 320, 240}, off, {}},
      {"monitor not listed", {0, 7, 0, 0, 1280, 800}, std::nullopt, "O monitor escolhido não está mais ligado; escolha outro.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = monitor_capture_area(c.asked, c.region, monitors);
    // Success is turned into an empty string, so one comparison covers both an unexpected error
    // and an error that failed to appear.
    ASSERT_EQ(a.ok() ? std::string() : a.error(), c.error);
    if (!a) continue;
    EXPECT_EQ(a->geom, c.geom);
    EXPECT_EQ(a->target.adapter, c.asked.adapter);
    EXPECT_EQ(a->target.output, c.asked.output);
    // The adapter number works as an index because this list holds adapter 0 first and adapter 1
    // second. The target keeps the listed size, odd 1921 included, although geom was evened to
    // 1920.
    EXPECT_EQ(a->target.desktop, monitors[c.asked.adapter].geom);
    // ffmpeg's grab offsets stay inside the monitor.
    if (c.region) {
      // The offset stays relative to the monitor, 100 and not -1820, but the width is the evened
      // one.
      EXPECT_EQ(a->target.region->x, c.region->x);
      EXPECT_EQ(a->target.region->w, c.geom.w);
    }
  }
}

TEST(StartRequest, NonsenseAndTakenNamesAreRefusedBeforeAnythingStarts) {
  testsupport::TempTree dir;
  const janelas::MonitorGeom mon{0, 0, 0, 0, 1920, 1080};
  // Builds a request whose path lies in the temporary folder; whether the name is free depends on
  // the files made below.
  auto req = [&](uint32_t fps, janelas::MonitorGeom m, std::optional<janelas::Region> r, const char* name) {
    StartRequest s;
    s.path = core::path_utf8(dir / name);
    s.fps = fps;
    s.monitor = m;
    s.region = r;
    return s;
  };
  dir.write("OndaraRec old.mp4", "an earlier take");
  // A folder blocks the name just as a file does, although it holds no recording.
  std::filesystem::create_directory(dir / "OndaraRec folder.mp4");
  // There is no "OndaraRec orphan.mp4", only this segment, and yet that name counts as taken;
  // otherwise a new take could write over what is left of the interrupted one.
  dir.write("OndaraRec orphan.part0.mp4", "an interrupted take's segment");
  const std::string taken = "Já existe um arquivo ou pasta com o nome dessa gravação; a gravação não vai substituí-lo.";
  struct Case {
    StartRequest r;
    std::string want;  // empty: accepted
  };
  // Both ends of the range are tried from each side: 1 and 120 fps pass, 0 and 121 do not. Each
  // refused request has a single fault, so the expected message does not depend on the order of
  // the checks.
  const Case cases[] = {
      {req(30, mon, std::nullopt, "OndaraRec new.mp4"), ""},
      {req(1, mon, std::nullopt, "OndaraRec new.mp4"), ""},
      {req(120, mon, std::nullopt, "OndaraRec new.mp4"), ""},
      {req(0, mon, std::nullopt, "OndaraRec new.mp4"), "Taxa de quadros inválida (0 fps): escolha uma de 1 a 120 fps."},
      {req(121, mon, std::nullopt, "OndaraRec new.mp4"), "Taxa de quadros inválida (121 fps): escolha uma de 1 a 120 fps."},
      {req(30, mon, janelas::Region{10, 10, 0, 100}, "OndaraRec new.mp4"), "A região escolhida está vazia."},
      {req(30, {0, 0, 0, 0, 0, 0}, std::nullopt, "OndaraRec new.mp4"), "O monitor escolhido não tem dimensão."},
      {req(30, mon, std::nullopt, "OndaraRec old.mp4"), taken},
      {req(30, mon, std::nullopt, "OndaraRec folder.mp4"), taken},
      {req(30, mon, std::nullopt, "OndaraRec orphan.mp4"), taken},
      // A folder that is not there is never made: "//server/share" is "/server/share" here.
      {req(30, mon, std::nullopt, "sem pasta/OndaraRec new.mp4"),
       "A pasta da gravação não existe: " + core::path_utf8(dir / "sem pasta") + ". Escolha uma pasta que já exista."},
  };
  for (const auto& c : cases) {
    auto r = validate_start_request(c.r);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.want) << c.r.path << " at " << c.r.fps;
  }
  // A window take's monitor is not used: zeros there are fine.
  auto w = req(30, {0, 0, 0, 0, 0, 0}, std::nullopt, "OndaraRec new.mp4");
  w.janela = janelas::JanelaAlvo{1, "", "", ""};
  EXPECT_TRUE(validate_start_request(w).ok());
  // The probe of a monitor without a size measures nothing.
  auto probe = probe_native_fps_job({0, 0, 0, 0, 0, 1080}, 60);
  // A width of 0 is enough to refuse, even with a height of 1080.
  EXPECT_FALSE(probe.ok);
  EXPECT_EQ(probe.reason, "monitor sem dimensão");
  // The monitor is valid here, so the refusal is for the rate alone, in the same words as a start
  // request gets.
  EXPECT_EQ(probe_native_fps_job(mon, 0).reason, "Taxa de quadros inválida (0 fps): escolha uma de 1 a 120 fps.");
}

TEST(CaptureArgs, ATurnedMonitorIsDuplicatedUnturnedAndTurnedUpright) {
  // A portrait 1080 x 1920 desktop whose output turns the adapter's 1920 x 1080 image;
  // the region 400 x 300 at (100, 200) of the desktop, taken from the unturned image.
  struct Case {
    // A quarter turn swaps the sides, so 400 x 300 is grabbed as 300 x 400. At 90 the grab's x is
    // the desktop y, 200, and its y is 1080 - 100 - 400 = 580. At 270 it is the other way round: x
    // is 1920 - 200 - 300 = 1420 and y is 100.
    uint32_t rotation;
    // A half turn keeps the size and counts both offsets from the opposite edges: 1080 - 100 - 400
    // = 580 and 1920 - 200 - 300 = 1420.
    std::string source;  // the ddagrab filter
    // The turn comes after hwdownload, once the frame is in system memory, and before nv12. No
    // crop appears, because each case has a region.
    std::string upright;  // what follows the download
  } cases[] = {
      {0, "ddagrab=output_idx=0:framerate=60:draw_mouse=1:video_size=400x300:offset_x=100:offset_y=200",
       "hwdownload,format=bgra,format=nv12"},
      {90, "ddagrab=output_idx=0:framerate=60:draw_mouse=1:video_size=300x400:offset_x=200:offset_y=580",
       "hwdownload,format=bgra,transpose=clock,format=nv12"},
      {180, "ddagrab=output_idx=0:framerate=60:draw_mouse=1:video_size=400x300:offset_x=580:offset_y=1420",
       "hwdownload,format=bgra,hflip,vflip,format=nv12"},
      {270, "ddagrab=output_idx=0:framerate=60:draw_mouse=1:video_size=300x400:offset_x=1420:offset_y=100",
       "hwdownload,format=bgra,transpose=cclock,format=nv12"},
  };
  for (const auto& c : cases) {
    MonitorTarget m{0, 0, janelas::Region{100, 200, 400, 300}, janelas::MonitorGeom{0, 0, 0, 0, 1080, 1920}, c.rotation};
    CaptureArgs a = args(CaptureTarget::monitor(m));
    // The recording's size is the upright one, even where the grab itself is 300 x 400.
    a.w = 400;
    a.h = 300;
    EXPECT_EQ(after(dda(a), "-filter_complex"), c.source + "," + c.upright) << c.rotation;
  }
  // The whole turned monitor: upright before the even crop, which then sees its desktop size.
  MonitorTarget whole{0, 0, std::nullopt, janelas::MonitorGeom{0, 0, 0, 0, 1080, 1920}, 90};
  EXPECT_EQ(after(dda(args(CaptureTarget::monitor(whole))), "-filter_complex"),
            "ddagrab=output_idx=0:framerate=60:draw_mouse=1,hwdownload,format=bgra,transpose=clock,"
            "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0,format=nv12");
  // The start takes the monitor's turn from the monitor list.
  janelas::MonitorInfo portrait;
  portrait.geom = janelas::MonitorGeom{0, 1, 1920, 0, 1080, 1920};
  portrait.rotation = 270;
  auto area = monitor_capture_area(portrait.geom, janelas::Region{0, 0, 100, 100}, {portrait});
  ASSERT_TRUE(area.ok()) << area.error();
  // If the turn were lost here, the filter would be built as for rotation 0: the wrong rectangle
  // of the image and no transpose.
  EXPECT_EQ(area->target.rotation, 270u);
}
