// Every branch and graph variant of the export, run by the real ffmpeg on tiny takes.
#include <gtest/gtest.h>

#include <sstream>

#include "core/files.h"
#include "core/image.h"
#include "core/mp4_probe.h"
#include "export/graph.h"
#include "export/holo.h"
#include "export/pipeline.h"
#include "export_fixture.h"
#include "recording/ffmpeg_encoder.h"
#include "support/temp_tree.h"

using namespace exporttest;
namespace fs = std::filesystem;

namespace {

// The monitor has the 320x240 size of the takes made here, because an export refuses a track whose
// picture is larger than its video's. Tests change single fields of this track to get their case.
recording::TrackFileOut base_track(uint32_t fps, uint32_t ms) {
  recording::TrackFileOut t;
  t.fps = fps;
  t.monitor = {0, 0, 0, 0, 320, 240};
  t.duration_ms = ms;
  t.samples = moving_cursor(ms, 20, 100, 200, 260);
  return t;
}

// One row of the table below: a take to make, the track and style to export it with, and the frame
// count that must come out.
struct Variant {
  const char* name;
  double take_s;
  std::function<void(recording::TrackFileOut&)> track;  // null: no track file
  const char* style;
  // Length of a part in seconds, handed to the export. At 20 these short takes fit in one run; at
  // 1 or 2 the 5 s takes are cut into several parts.
  double part_s;
  // Length kept times output rate: trimming to 300..1700 ms leaves 1.4 s, so 42 frames at 30 fps,
  // and a doubled 2 s take gives 120. The 5 s take trimmed by 250 ms comes to 142.5, which is
  // expected as 143.
  int64_t frames;  // expected output frames
};

}  // namespace

TEST(ExportGraphs, EveryVariantRendersWithTheRealFfmpeg) {
  // Presses and releases pair up in order, held for 200, 50, 100 and 350 ms. The last left press
  // (1250) comes while the middle button is still down (1200 to 1300), so two clicks overlap.
  auto clicks = [](recording::TrackFileOut& t) {
    t.clicks = {{300, 60, 100, "left"}, {800, 160, 100, "right"}, {1200, 200, 100, "middle"}, {1250, 200, 100, "left"}};
    t.ups = {{500, 60, 100, "left"}, {850, 160, 100, "right"}, {1300, 200, 100, "middle"}, {1600, 220, 100, "left"}};
  };
  // The two zooms overlap from 1200 to 1500 ms, and the second aims at a point near the corner of
  // the picture, so its view meets the edges.
  auto everything = [&](recording::TrackFileOut& t) {
    clicks(t);
    t.holos = {{200, 1500}};
    t.zooms = {{500, 1500, 160, 120}, {1200, 1900, 10, 230}};
  };
  // Segments of 5 ms start every 11 ms, the last ending at 2744 ms, inside the 3 s takes that use
  // them. A frame at 30 fps lasts about 33 ms, so several segments fall within one frame.
  auto many_spotlights = [](recording::TrackFileOut& t) {
    t.holos.clear();
    for (uint32_t i = 0; i < 250; ++i) t.holos.push_back({i * 11, i * 11 + 5});
  };
  const Variant variants[] = {
      {"cursor alone", 2, [](auto&) {}, "{}", 20, 60},
      {"cursor with ripples", 2, clicks, R"({"clickStyle":3})", 20, 60},
      {"cursor with spotlight", 2, [](auto& t) { t.holos = {{200, 1500}}; }, "{}", 20, 60},
      {"cursor with everything, doubled rate", 2, everything, R"({"doubleFps":true,"clickStyle":5,"shape":2})", 20, 120},
      {"cursor engines and a trim", 2, everything, R"({"motionEngine":4,"trimInMs":300,"trimOutMs":1700})", 20, 42},
      // An unknown rate takes the video's own (30), doubled.
      {"cursor with an unknown rate", 2, [](auto& t) { t.fps = 0; }, R"({"doubleFps":true})", 20, 120},
      {"native take: spotlight around the recorded cursor", 2,
       [](auto& t) {
         t.native = true;
         t.holos = {{0, 1000}};
       },
       "{}", 20, 60},
      {"no track, trim only", 2, nullptr, R"({"trimInMs":500})", 20, 45},
      {"zoom only", 2,
       [](auto& t) {
         // Without samples there is no cursor path left, so the zoom is the only thing the track
         // asks for.
         t.samples.clear();
         t.zooms = {{200, 1800, 300, 200}};
       },
       "{}", 20, 60},
      {"plain spotlight and zoom", 2,
       [](auto& t) {
         t.native = true;
         t.holos = {{100, 1900}};
         t.zooms = {{200, 1800, 300, 200}};
       },
       "{}", 20, 60},
      {"cursor in parts", 5, everything, R"({"clickStyle":2})", 1, 150},
      // More segments than one of ffmpeg's flat sums takes (100).
      {"cursor with 250 spotlight segments", 3, many_spotlights, "{}", 20, 90},
      {"plain with 250 spotlight segments", 3,
       [&](auto& t) {
         many_spotlights(t);
         t.native = true;
       },
       "{}", 20, 90},
      {"plain in parts", 5,
       [](auto& t) {
         t.native = true;
         t.holos = {{100, 4900}};
         t.zooms = {{200, 4800, 300, 200}};
       },
       R"({"trimInMs":250})", 2, 143},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    // A fresh folder for each variant keeps the output name free and lets the check for leftover
    // parts see this run alone.
    testsupport::TempTree dir;
    fs::create_directories(dir / "tmp");
    const std::string take = core::path_utf8(dir / "take.mp4");
    ASSERT_TRUE(make_take(dir / "take.mp4", TakeShape{320, 240, 30, v.take_s}));
    if (v.track) {
      auto t = base_track(30, uint32_t(v.take_s * 1000));
      v.track(t);
      write_track(take, t);
    }
    auto style = core::json::read_text<exporter::StyleIn>(v.style);
    ASSERT_TRUE(style.ok());
    RecordingHost host;
    auto r = exporter::run_export(&host.app(), take, *style, {dir / "tmp", v.part_s});
    // The export's log goes into the failure message, since the error text alone may not show what
    // ffmpeg said. FAIL leaves the test, so later variants do not run.
    if (!r.ok()) {
      auto log = core::read_file(dir / "tmp" / "ondararec_export.log");
      FAIL() << r.error() << "\n" << (log ? *log : std::string());
    }
    EXPECT_EQ(*r, core::path_utf8(dir / "take (editado).mp4"));
    EXPECT_FALSE(fs::exists(dir / "take (editado).mp4.exporting.mp4"));
    auto facts = probe_video(core::u8path(*r));
    EXPECT_EQ(facts.frames, v.frames);
    EXPECT_TRUE(facts.has_audio);
    auto progress = host.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100u);
    // Searching backwards from position 0 can match only at the start of the name, so npos means
    // that the file is not a leftover part.
    for (const auto& e : fs::directory_iterator(dir / "tmp"))
      EXPECT_EQ(e.path().filename().string().rfind("ondararec_export_part_", 0), std::string::npos);
  }
}

TEST(ExportGraphs, TheMaskPreparedOnlyAroundItsWindowsDrawsTheFramesOfOnePreparedOnEveryFrame) {
  // Two spotlight segments with their fades and a gap between them, the cursor moving.
  testsupport::TempTree dir;
  ASSERT_TRUE(make_take(dir / "take.mp4",
                        TakeShape{320, 240, 30, 4, false, "gradients=c0=0xe0e0e0:c1=0x303030:x0=0:y0=0:x1=320:y1=240"}));
  exporter::ExportTiming t;
  t.track_fps = t.source_fps = t.output_fps = 30;
  t.export_len = 4;
  // At 30 fps these segments cover about frames 12 to 39 and 63 to 102; the frames picked at the
  // end of the test depend on them.
  t.holos = {{400, 1300}, {2100, 3400}};
  exporter::CursorPath path;
  // One point for each of the 120 frames (4 s at 30 fps), ending at (278, 179), still inside the
  // picture.
  for (int i = 0; i < 120; ++i) path.push_back({40.0 + 2 * i, 60.0 + i});
  std::vector<exporter::SendCmd> lines;
  exporter::write_holo_commands(t.holos, path, 0, 1.0 / 30, 320, 240, lines);
  // As the export has them: the mask stream carries its own opacity lines.
  auto streams = exporter::split_by_stream(lines);
  // Video and mask commands go to the same folder, so each set has its own file name prefix.
  auto cmds = exporter::write_holo_command_file(streams[size_t(exporter::CmdStream::video)], dir.path(), "test_");
  ASSERT_TRUE(cmds.ok());
  auto mask_cmds = exporter::write_command_files(streams[size_t(exporter::CmdStream::mask)], dir.path(), "test_mask_");
  ASSERT_TRUE(mask_cmds.ok());
  // The mask is made at the size of the picture and becomes ffmpeg's second input.
  const auto png = core::encode_png(exporter::render_holo_mask(320, 240));
  ASSERT_TRUE(png.ok());
  dir.write("mask.png", std::string(png->begin(), png->end()));

  const std::string graph =
      exporter::build_plain_graph(core::path_utf8(*cmds), t, {}, 320, 240, std::nullopt, nullptr,
                                  exporter::sendcmd_filters(*mask_cmds))
          .text;
  // The same graph preparing the mask on every frame.
  const size_t from = graph.find("trim=end="), to = graph.find("',", from);
  // This one check covers both searches: if "trim=end=" is not found, the second search starts at
  // npos and finds nothing either.
  ASSERT_NE(to, std::string::npos);
  // The cut runs from the trim through the quote and comma that close it, which joins the filters
  // on either side.
  const std::string every_frame = graph.substr(0, from) + graph.substr(to + 2);
  // Runs a graph and returns one checksum per output frame: framemd5 writes header lines starting
  // with '#', then comma-separated rows with the hash last. An unreadable output gives an empty
  // list. The checks inside are EXPECT because gtest's ASSERT cannot be used in a function that
  // returns a value.
  auto frame_sums = [&](const std::string& g, const char* name) {
    const fs::path out = dir / name;
    EXPECT_TRUE(ffmpeg({"-i", core::path_utf8(dir / "take.mp4"), "-i", core::path_utf8(dir / "mask.png"),
                        "-filter_complex", g, "-map", "[holoed]", "-t", "4", "-pix_fmt", "yuv420p", "-f", "framemd5",
                        core::path_utf8(out)}));
    std::vector<std::string> sums;
    auto read = core::read_file(out);
    std::istringstream text(read ? *read : std::string());
    for (std::string line; std::getline(text, line);)
      if (!line.empty() && line[0] != '#') sums.push_back(line.substr(line.rfind(',') + 1));
    return sums;
  };
  const auto windowed = frame_sums(graph, "windowed.md5"), every = frame_sums(every_frame, "every.md5");
  // The count comes first because two empty lists would also compare equal.
  ASSERT_EQ(windowed.size(), 120u);
  EXPECT_EQ(windowed, every);
  // Not a graph that draws nothing: the spotlight shades the frames of its segments.
  const auto plain = frame_sums("[0:v]null[holoed]", "plain.md5");
  ASSERT_EQ(plain.size(), 120u);
  // Frame 5 is at 167 ms, before the first segment; 50, at 1667 ms, lies in the gap. Frames 30
  // (1000 ms) and 90 (3000 ms) are inside the segments and must differ from the untouched video.
  EXPECT_EQ(plain[5], windowed[5]);
  EXPECT_EQ(plain[50], windowed[50]);  // between the windows
  EXPECT_NE(plain[30], windowed[30]);
  EXPECT_NE(plain[90], windowed[90]);
}

TEST(ExportGraphs, FailuresInTheirOwnWords) {
  testsupport::TempTree dir;
  fs::create_directories(dir / "tmp");
  // Not a video: refused before anything is rendered.
  const std::string bad = core::path_utf8(dir.write("bad.mp4", "this is not a video"));
  // The track itself is valid, so the refusal can only come from the video.
  write_track(bad, base_track(30, 2000));
  RecordingHost host;
  auto r = exporter::run_export(&host.app(), bad, {}, {dir / "tmp", 20});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), exporter::kNoVideoText);
  EXPECT_FALSE(fs::exists(dir / "bad (editado).mp4.exporting.mp4"));

  // A zoom from the editor on a take without a track (a standard-cursor take without
  // marks) zooms the video's own picture.
  ASSERT_TRUE(make_take(dir / "t.mp4", TakeShape{}));
  EXPECT_EQ(core::probe_mp4_picture_size(dir / "t.mp4"), (core::PictureSize{320, 240}));
  auto style = core::json::read_text<exporter::StyleIn>(R"({"zooms":[[100,900,10,10]]})");
  auto z = exporter::run_export(&host.app(), core::path_utf8(dir / "t.mp4"), *style, {dir / "tmp", 20});
  ASSERT_TRUE(z.ok()) << z.error();
  EXPECT_EQ(core::probe_mp4_picture_size(core::u8path(*z)), (core::PictureSize{320, 240}));

  // A track claiming a picture larger than its video's (or than any screen, when the video
  // gives no size: a Matroska file named .mp4) is refused before a mask of that size is made.
  ASSERT_TRUE(make_take(dir / "m.mkv", TakeShape{}));
  fs::rename(dir / "m.mkv", dir / "m.mp4");
  // The first case claims 640 wide against a real 320; the second has no video size to compare
  // with, so 60000 must fail on its own.
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "video with a size" : "video without a size");
    const std::string take = core::path_utf8(dir / (readable ? "t.mp4" : "m.mp4"));
    auto huge = base_track(30, 2000);
    huge.monitor = {0, 0, 0, 0, readable ? 640u : 60000u, 40000};
    huge.holos = {{100, 900}};
    write_track(take, huge);
    auto sized = exporter::run_export(&host.app(), take, {}, {dir / "tmp", 20});
    ASSERT_FALSE(sized.ok());
    EXPECT_EQ(sized.error(), exporter::kTrackSizeText);
  }
  // A failed probe gives a default size here, which fails the comparison instead of reading an
  // empty optional.
  EXPECT_EQ(core::probe_mp4_picture_size(dir / "t.mp4").value_or(core::PictureSize{}).w, 320u);

  // ffprobe answers when the header gives nothing.
  EXPECT_NEAR(exporter::ffprobe_duration(core::path_utf8(dir / "t.mp4")).value_or(0), 2.0, 0.1);
  EXPECT_FALSE(exporter::ffprobe_duration(bad).has_value());
}

// The made-up name shows that the probe really tells encoders apart; the first check needs an
// ffmpeg built with libx264.
TEST(ExportGraphs, EncoderProbe) {
  EXPECT_TRUE(recording::probe_encoder("libx264"));
  EXPECT_FALSE(recording::probe_encoder("no_such_encoder"));
}
