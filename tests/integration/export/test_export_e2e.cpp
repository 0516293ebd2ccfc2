// A styled export of a generated take, checked frame by frame, and its cancellation.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "core/files.h"
#include "export/cursor_sheet.h"
#include "export/export_command.h"
#include "export/export_state.h"
#include "export/motion.h"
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

  RecordingHost one_host, host;
  auto one = exporter::run_export(&one_host.app(), take, *style, {dir / "tmp", 20, 1});
  ASSERT_TRUE(one.ok()) << one.error();
  fs::rename(core::u8path(*one), dir / "one.mp4");
  auto parts = exporter::run_export(&host.app(), take, *style, {dir / "tmp", 1, 3});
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
    // zoom doubles the cursor coming in at the picture's edge; a cursor missing or drawn
    // in another cell or zoom changes far more.
    ASSERT_NEAR(ca.count, cb.count, 8 + ca.count / 5) << "frame " << i;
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
  for (const auto& e : fs::directory_iterator(dir / "tmp"))
    EXPECT_EQ(e.path().filename().string().rfind("ondararec_export_part_", 0), std::string::npos);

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
