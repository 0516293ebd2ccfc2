// A styled export of a generated take, checked frame by frame, and its cancellation.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "core/image.h"
#include "export/cursor_sheet.h"
#include "export/export_command.h"
#include "export/export_state.h"
#include "export/graph.h"
#include "export/holo.h"
#include "export/motion.h"
#include "export/sendcmd_files.h"
#include "export_fixture.h"
#include "support/temp_tree.h"

using namespace exporttest;
namespace fs = std::filesystem;

namespace {

// A triangle wave across the picture at 200 px/s (6.7 px a frame at 30 fps) while
// drifting down: a frame drawn one frame early or late misses by several pixels.
std::vector<recording::TrackSample> zigzag(uint32_t ms) {
  std::vector<recording::TrackSample> s;
  for (uint32_t t = 0; t <= ms; t += 8) {
    double phase = std::fmod(t / 1000.0, 2.0);
    double x = 40 + 200 * (phase < 1 ? phase : 2 - phase);
    s.push_back({t, int32_t(std::lround(x)), int32_t(std::lround(50 + 40 * t / 1000.0))});
  }
  return s;
}

struct Centroid {
  double x = 0, y = 0;
  int count = 0;  // pixels clearly red
};

// Weighted by how red each pixel is, so partly covered edge pixels count in part; the
// faint ghosts behind a moving cursor stay below the cut.
Centroid red_centroid(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
  Centroid c;
  double sum = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      double red = std::max(0.0, double(p[0]) - std::max(p[1], p[2]) - 100.0);
      if (red <= 0) continue;
      c.x += red * (x + 0.5), c.y += red * (y + 0.5), sum += red;
      if (p[0] > 150) ++c.count;
    }
  if (sum > 0) c.x /= sum, c.y /= sum;
  return c;
}

}  // namespace

TEST(ExportEndToEnd, TheDrawnCursorIsWhereThePathSaysOnEveryFrame) {
  const char* style_text =
      R"({"shape":0,"color":"#ff0000","outline":false,"shadow":false,"clickStyle":0,"motionEngine":3})";
  auto style = core::json::read_text<exporter::StyleIn>(style_text);
  ASSERT_TRUE(style.ok());
  exporter::CursorLook look = exporter::resolve_look(*style);
  // Where the drawn arrow's red pixels centre, relative to its tip.
  auto cell = exporter::render_cursor_cell(0, 0, 1.0, look);
  double ox = 0, oy = 0, n = 0;
  for (uint32_t y = 0; y < cell.height; ++y)
    for (uint32_t x = 0; x < cell.width; ++x) {
      double red = std::max(0.0, cell.px(x, y)[0] - 100.0);  // red over black, as decoded
      ox += red * (x + 0.5), oy += red * (y + 0.5), n += red;
    }
  ox = ox / n - 10;
  oy = oy / n - 10;

  // One run, and the same take rendered in three parts joined afterwards.
  for (double part_s : {20.0, 1.0}) {
    SCOPED_TRACE(part_s);
    testsupport::TempTree dir;
    fs::create_directories(dir / "tmp");
    const std::string take = core::path_utf8(dir / "take.mp4");
    ASSERT_TRUE(make_take(dir / "take.mp4", TakeShape{320, 240, 30, 3}));
    recording::TrackFileOut track;
    track.fps = 30;
    track.monitor = {0, 0, 0, 0, 320, 240};
    track.start_offset_ms = 0;
    track.duration_ms = 3000;
    track.samples = zigzag(3000);
    write_track(take, track);

    RecordingHost host;
    auto r = exporter::run_export(&host.app(), take, *style, {dir / "tmp", part_s});
    ASSERT_TRUE(r.ok()) << r.error();
    auto frames = decode_rgb(core::u8path(*r));
    ASSERT_EQ(frames.rgb.size(), 90u);

    // The ghosts trailing a moving cursor pull the measured centre back by up to about a
    // pixel; a frame drawn one frame off would be 6.7 px away.
    size_t cursor = 0;
    int worst_frame = -1;
    double worst = 0, total = 0;
    for (size_t i = 0; i < frames.rgb.size(); ++i) {
      auto want = exporter::interp_samples_at(track.samples, exporter::truncate_ms(i * 1000.0 / 30), cursor);
      auto got = red_centroid(frames.rgb[i], frames.w, frames.h);
      ASSERT_GT(got.count, 40) << "frame " << i;
      double err = std::hypot(got.x - (want.x + ox), got.y - (want.y + oy));
      total += err;
      if (err > worst) worst = err, worst_frame = int(i);
    }
    EXPECT_LT(worst, 2.0) << "worst at frame " << worst_frame;
    EXPECT_LT(total / double(frames.rgb.size()), 1.0);

    auto progress = host.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  }
}

TEST(ExportEndToEnd, PartsRenderedSideBySideDrawTheFramesOfOneRun) {
  // A grey gradient (no red), a red cursor on the zigzag, spotlight and zoom spans that
  // cross the part boundaries; once in one run and once in six parts, three at a time.
  auto style = core::json::read_text<exporter::StyleIn>(
      R"({"shape":0,"color":"#ff0000","outline":false,"shadow":false,"clickStyle":0,"motionEngine":3})");
  ASSERT_TRUE(style.ok());
  testsupport::TempTree dir;
  fs::create_directories(dir / "tmp");
  const std::string take = core::path_utf8(dir / "take.mp4");
  ASSERT_TRUE(make_take(dir / "take.mp4",
                        TakeShape{320, 240, 30, 6, true,
                                  "gradients=c0=0xe0e0e0:c1=0x303030:x0=0:y0=0:x1=320:y1=240:speed=0.00001"}));
  recording::TrackFileOut track;
  track.fps = 30;
  track.monitor = {0, 0, 0, 0, 320, 240};
  track.duration_ms = 6000;
  track.samples = zigzag(6000);
  track.holos = {{700, 2600}, {4200, 5300}};
  track.zooms = {{1500, 3500, 100, 80}, {3900, 5900, 250, 180}};
  write_track(take, track);

  RecordingHost one_host;
  auto one = exporter::run_export(&one_host.app(), take, *style, {dir / "tmp", 20, 1});
  ASSERT_TRUE(one.ok()) << one.error();
  fs::rename(core::u8path(*one), dir / "one.mp4");
  // Six parts three at a time; and two parts of 3 s, one at a time, cut again where the
  // zooms begin and end, so that the parts no zoom reaches go without zoompan.
  for (const auto& [part_s, at_once] : {std::pair{1.0, size_t(3)}, std::pair{3.0, size_t(1)}}) {
    SCOPED_TRACE(part_s);
    RecordingHost host;
    auto parts = exporter::run_export(&host.app(), take, *style, {dir / "tmp", part_s, at_once});
    ASSERT_TRUE(parts.ok()) << parts.error();
    auto a = decode_rgb(dir / "one.mp4");
    auto b = decode_rgb(core::u8path(*parts));
    ASSERT_EQ(a.rgb.size(), 180u);
    ASSERT_EQ(b.rgb.size(), a.rgb.size());
    double worst_px = 0, worst_diff = 0, total_px = 0;
    int px_frame = -1, diff_frame = -1;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
      auto ca = red_centroid(a.rgb[i], a.w, a.h), cb = red_centroid(b.rgb[i], b.w, b.h);
      // The encoder's noise moves a few edge pixels across the cut, twice as many where the
      // zoom doubles the cursor coming in at the picture's edge, and more again when the
      // parts got another share of encoder threads (it follows the memory measured while
      // they run: 56 against 76 pixels on a loaded machine); a cursor missing, drawn in
      // another cell or in another zoom (four times the pixels) changes far more.
      ASSERT_NEAR(ca.count, cb.count, 8 + ca.count / 3) << "frame " << i;
      // The zoom takes the cursor partly out of the picture on a few frames.
      const double off = ca.count > 20 ? std::hypot(ca.x - cb.x, ca.y - cb.y) : 0;
      total_px += off;
      if (off > worst_px) worst_px = off, px_frame = int(i);
      // The zoom's window and the spotlight's shade move the whole picture: a frame drawn
      // with another zoom or without the shade differs by far more than the encoder's noise.
      double diff = 0;
      for (size_t k = 0; k < a.rgb[i].size(); ++k) diff += std::abs(int(a.rgb[i][k]) - int(b.rgb[i][k]));
      diff /= double(a.rgb[i].size());
      if (diff > worst_diff) worst_diff = diff, diff_frame = int(i);
  }
  // The two encodes' noise moves the measured centre by up to about a pixel (more where
  // the zoom doubles it); a frame drawn one frame off would be 6.7 px (13 zoomed) away.
  EXPECT_LT(total_px / double(a.rgb.size()), 0.6);
  EXPECT_LT(worst_px, 2.5) << "frame " << px_frame;
  EXPECT_LT(worst_diff, 3.0) << "frame " << diff_frame;
  auto progress = host.progress();
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  }
}

TEST(ExportEndToEnd, OneAtATimeAndCancelEndsTheWholeRun) {
  testsupport::TempTree dir;
  fs::create_directories(dir / "tmp");
  const std::string take = core::path_utf8(dir / "long.mp4");
  ASSERT_TRUE(make_take(dir / "long.mp4", TakeShape{1280, 720, 30, 30, true, "testsrc2"}));
  recording::TrackFileOut track;
  track.fps = 30;
  track.monitor = {0, 0, 0, 0, 1280, 720};
  track.duration_ms = 30000;
  track.samples = moving_cursor(30000, 100, 300, 400, 1000);
  track.holos = {{0, 30000}};
  write_track(take, track);
  const fs::path final_path = dir / "long (editado).mp4";
  dir.write("long (editado).mp4", "an earlier export");

  // A cancel with nothing running does nothing to the next export.
  ASSERT_TRUE(exporter::cancel_export().ok());

  RecordingHost host;
  core::Result<std::string> first = core::Err("not run");
  std::thread t([&] { first = exporter::export_video(host.app(), take, {}, {dir / "tmp", 10, 3}); });
  // Three parts of ten seconds, side by side.
  std::vector<uint32_t> pids;
  for (int i = 0; i < 600 && (host.progress().empty() || pids.size() < 3); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pids.clear();
    for (const auto& c : exporter::running_exports()) pids.push_back(c->pid());
  }
  ASSERT_EQ(pids.size(), 3u);
  ASSERT_FALSE(host.progress().empty());

  auto second = exporter::export_video(host.app(), take, {}, {dir / "tmp", 10});
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Já há uma exportação em andamento — espere ela terminar.");

  ASSERT_TRUE(exporter::cancel_export().ok());
  t.join();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "cancelado");
  EXPECT_EQ(exporter::EXPORT_PID.load(), 0u);
  EXPECT_FALSE(exporter::EXPORT_BUSY.load());
  for (uint32_t pid : pids) EXPECT_NE(::kill(pid_t(pid), 0), 0);  // every part's ffmpeg is gone
  EXPECT_FALSE(fs::exists(dir / "long (editado).mp4.exporting.mp4"));
  EXPECT_EQ(*core::read_file(final_path), "an earlier export");
  // The export's own folder is gone with every part and command file in it; its log stays.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "tmp")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"ondararec_export.log"});

  // Once it has ended the next export is admitted and replaces the earlier file.
  const std::string small = core::path_utf8(dir / "small.mp4");
  ASSERT_TRUE(make_take(dir / "small.mp4", TakeShape{}));
  dir.write("small (editado).mp4", "old");
  recording::TrackFileOut st;
  st.fps = 30;
  st.monitor = {0, 0, 0, 0, 320, 240};
  st.samples = moving_cursor(2000, 10, 10, 100, 200);
  write_track(small, st);
  auto third = exporter::export_video(host.app(), small, {}, {dir / "tmp", 10});
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_GT(*core::file_size(dir / "small (editado).mp4"), 1000u);
}

namespace {

// Per-frame PSNR of each plane of `b` against `a` (ffmpeg's psnr filter); inf where equal.
struct PlanePsnr {
  double y = 0, u = 0, v = 0;
};
std::vector<PlanePsnr> psnr_per_frame(const fs::path& a, const fs::path& b, const fs::path& stats) {
  std::vector<PlanePsnr> out;
  if (!ffmpeg({"-i", core::path_utf8(a), "-i", core::path_utf8(b), "-lavfi",
               "[0:v][1:v]psnr=stats_file=" + exporter::escape_filter_path(core::path_utf8(stats)), "-f", "null", "-"}))
    return out;
  auto text = core::read_file(stats);
  std::istringstream in(text ? *text : std::string());
  auto field = [](const std::string& line, const std::string& key) {
    const size_t at = line.find(key + ":");
    if (at == std::string::npos) return 0.0;
    const std::string v = line.substr(at + key.size() + 1, line.find(' ', at) - at - key.size() - 1);
    return v == "inf" ? INFINITY : std::stod(v);
  };
  for (std::string line; std::getline(in, line);)
    out.push_back({field(line, "psnr_y"), field(line, "psnr_u"), field(line, "psnr_v")});
  return out;
}

std::string old_line(double t, const std::string& target, const std::string& param, const std::string& value) {
  return exporter::format_cmd_time(t) + " " + target + " " + param + " " + value + ";";
}

}  // namespace

// The sprites blended in patches and the spotlight cut from a mask prepared once draw
// the frames of the graph that blended over the whole picture in 4:4:4 and scaled the
// mask on every frame, kept here as the reference, on the parts comparison's take.
TEST(ExportEndToEnd, PatchesAndTheCutMaskDrawTheFramesOfTheWholePictureGraph) {
  testsupport::TempTree dir;
  const uint32_t W = 320, H = 240, fps = 30;
  ASSERT_TRUE(make_take(dir / "take.mp4",
                        TakeShape{W, H, fps, 3, false,
                                  "gradients=c0=0xe0e0e0:c1=0x303030:x0=0:y0=0:x1=320:y1=240:speed=0.00001:seed=7"}));
  auto look = exporter::resolve_look(
      *core::json::read_text<exporter::StyleIn>(R"({"shape":0,"color":"#ff0000","outline":true,"shadow":true})"));
  auto sheet = core::encode_png(exporter::build_cursor_sheet(look));
  auto mask = core::encode_png(exporter::render_holo_mask(W, H));
  ASSERT_TRUE(sheet.ok() && mask.ok());
  dir.write("sheet.png", std::string(sheet->begin(), sheet->end()));
  dir.write("mask.png", std::string(mask->begin(), mask->end()));

  exporter::ExportTiming t;
  t.track_fps = t.source_fps = t.output_fps = fps;
  t.duration = t.trim_out = t.export_len = 3;
  t.holos = {{400, 2400}};
  t.spotlight_on = true;
  size_t cursor = 0;
  const auto samples = zigzag(3000);
  const exporter::CursorPath path = exporter::interp_frames(samples, 0, 90, 1.0 / fps, 0, cursor);
  std::vector<exporter::SendCmd> cmds;
  exporter::cursor_commands(path, {}, t, 1.0 / fps, cmds);
  exporter::ghost_commands(path, 1.0 / fps, cmds);
  std::vector<exporter::SendCmd> sprites = cmds;  // the reference's own sprite lines
  exporter::write_holo_commands(t.holos, path, 0, 1.0 / fps, W, H, cmds);
  exporter::sort_commands(cmds);
  exporter::patch_sprite_commands(cmds, W, H);

  // The graph as the export builds it.
  auto streams = exporter::split_by_stream(cmds);
  auto files = [&](exporter::CmdStream s, const std::string& prefix) {
    auto f = exporter::write_command_files(streams[size_t(s)], dir.path(), prefix);
    EXPECT_TRUE(f.ok());
    return exporter::sendcmd_filters(f.ok() ? *f : std::vector<fs::path>{});
  };
  exporter::StreamSendCmds own;
  own.cursor_sprite = files(exporter::CmdStream::cursor_sprite, "new_cur_");
  own.mask = files(exporter::CmdStream::mask, "new_mask_");
  const auto now = exporter::build_cursor_graph(files(exporter::CmdStream::video, "new_"), t, false, true, {}, W, H,
                                                std::nullopt, nullptr, own);

  // The reference: whole-picture 4:4:4 sprites, the mask scaled on every frame and laid
  // at the cursor minus the picture's size, its opacity by a channel mixer.
  std::string video, mask_lines, cur_lines;
  for (const auto& c : sprites)
    (c.target == exporter::CmdTarget::crop_cur ? cur_lines : video) += exporter::format_cmd(c) + "\n";
  for (size_t i = 0; i < path.size(); ++i) {
    const double l = double(i) / fps;
    video += old_line(l, "overlay@ho", "x", std::to_string(int64_t(std::round(path[i].x)) - int64_t(W))) + "\n";
    video += old_line(l, "overlay@ho", "y", std::to_string(int64_t(std::round(path[i].y)) - int64_t(H))) + "\n";
  }
  // Its opacity on every frame: the export's opacity filter switched off stands for 1.
  for (const auto& c : streams[size_t(exporter::CmdStream::mask)]) {
    if (c.target != exporter::CmdTarget::lutyuv_ho) continue;
    if (c.param == exporter::CmdParam::enable) {
      if (c.value == 0) mask_lines += old_line(c.time, "colorchannelmixer@ho", "aa", "1.000") + "\n";
      continue;
    }
    mask_lines += old_line(c.time, "colorchannelmixer@ho", "aa", exporter::fixed(c.value, 3)) + "\n";
  }
  const std::string ref_cmds = core::path_utf8(dir.write("ref_cmds.txt", video));
  const std::string ref_cur = core::path_utf8(dir.write("ref_cur.txt", cur_lines));
  const std::string ref_mask = core::path_utf8(dir.write("ref_mask.txt", mask_lines));
  const std::string reference =
      "[0:v]sendcmd=f='" + ref_cmds + "'[base];[1:v]tpad=stop=-1:stop_mode=clone,fps=30,format=rgba,sendcmd=f='" +
      ref_cur + "',split=3[csm][cg0][cg1];"
      "[cg0]crop=w=56:h=56:x=0:y=0,colorchannelmixer=aa=0.34[g0spr];"
      "[cg1]crop=w=56:h=56:x=0:y=0,colorchannelmixer=aa=0.18[g1spr];"
      "[base][g0spr]overlay@g0=x=-9999:y=-9999:eval=frame:format=yuv444[gb0];"
      "[gb0][g1spr]overlay@g1=x=-9999:y=-9999:eval=frame:format=yuv444[gb1];"
      "[csm]crop@cur=w=56:h=56:x=0:y=0[curspr];"
      "[gb1][curspr]overlay@cur=x=0:y=0:eval=frame:format=yuv444[cur];"
      "[2:v]format=rgba,tpad=stop=-1:stop_mode=clone,fps=30,sendcmd=f='" + ref_mask +
      "',colorchannelmixer@ho=aa=0,scale=640:480:flags=bilinear[homask];"
      "[cur][homask]overlay@ho=x=-9999:y=-9999:eval=frame:enable='" + exporter::holo_enable_expr(t.holos, 0) +
      "'[holoed]";

  auto render = [&](const std::string& graph, const std::string& label, const char* name) {
    const fs::path out = dir / name;
    EXPECT_TRUE(ffmpeg({"-i", core::path_utf8(dir / "take.mp4"), "-i", core::path_utf8(dir / "sheet.png"), "-i",
                        core::path_utf8(dir / "mask.png"), "-filter_complex", graph, "-map", "[" + label + "]", "-t",
                        "3", "-pix_fmt", "yuv420p", "-c:v", "ffv1", core::path_utf8(out)}))
        << graph;
    return out;
  };
  const auto ref = render(reference, "holoed", "ref.mkv"), got = render(now.text, now.label, "now.mkv");
  const auto psnr = psnr_per_frame(ref, got, dir / "psnr.txt");
  ASSERT_EQ(psnr.size(), 90u);
  double worst = INFINITY;
  int worst_frame = -1;
  for (size_t i = 0; i < psnr.size(); ++i) {
    const double p = std::min({psnr[i].y, psnr[i].u, psnr[i].v});
    if (p < worst) worst = p, worst_frame = int(i);
  }
  // The worst plane of the worst frame at 50 dB or more (about 50.7 dB, a luma plane; all
  // but two frames are above 52 dB): a level or two here and there where the spotlight's
  // opacity is now applied after the mask's scaling instead of before it, none that an
  // eye sees; a sprite a pixel out of place, a patch laid back at an odd position or a
  // hole a pixel off costs far more (below 35 dB).
  EXPECT_GE(worst, 50.0) << "frame " << worst_frame;
  // Not two graphs that draw nothing: the reference shades and draws the cursor.
  const auto bare = psnr_per_frame(dir / "take.mp4", ref, dir / "bare.txt");
  ASSERT_GE(bare.size(), 90u);
  EXPECT_LT(bare[45].y, 30.0);
}

// A window take whose cursor stayed outside the window: the spotlight still darkens the
// whole picture (its hole is off the picture with the cursor), drawn cursor or not.
TEST(ExportEndToEnd, ASpotlightWithTheCursorOutsideThePictureDarkensAllOfIt) {
  struct Case {
    const char* name;
    bool native;
    int32_t x, y;
    bool hole_at_edge;  // the hole's rim shows where the cursor is just past the edge
  } cases[] = {{"drawn cursor far to the right", false, 2000, 120, false},
               {"recorded cursor far above and left", true, -900, -700, false},
               {"drawn cursor just past the right edge", false, 330, 120, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempTree dir;
    fs::create_directories(dir / "tmp");
    const std::string take = core::path_utf8(dir / "take.mp4");
    ASSERT_TRUE(make_take(dir / "take.mp4", TakeShape{320, 240, 30, 2, true, "color=c=0xc0c0c0"}));
    recording::TrackFileOut track;
    track.fps = 30;
    track.native = c.native;
    track.monitor = {0, 0, 0, 0, 320, 240};
    track.duration_ms = 2000;
    for (uint32_t ms = 0; ms <= 2000; ms += 8) track.samples.push_back({ms, c.x, c.y});
    track.holos = {{300, 1700}};
    write_track(take, track);
    RecordingHost host;
    auto r = exporter::run_export(&host.app(), take, {}, {dir / "tmp", 20});
    ASSERT_TRUE(r.ok()) << r.error();
    auto frames = decode_rgb(core::u8path(*r));
    ASSERT_EQ(frames.rgb.size(), 60u);
    auto grey = [&](size_t frame, uint32_t x, uint32_t y) { return int(frames.rgb[frame][(size_t(y) * 320 + x) * 3 + 1]); };
    EXPECT_GT(grey(0, 0, 0), 180);  // before the segment the picture is as it was
    // At full opacity (1 s in) the grey is shaded to about 38 %, but for the hole.
    int brightest = 0;
    for (uint32_t y = 0; y < 240; ++y)
      for (uint32_t x = 0; x < (c.hole_at_edge ? 260u : 320u); ++x) brightest = std::max(brightest, grey(30, x, y));
    EXPECT_LT(brightest, 110) << "a part of the picture is not shaded";
    if (c.hole_at_edge) {
      EXPECT_GT(grey(30, 319, 120), 150);
    }
  }
}
