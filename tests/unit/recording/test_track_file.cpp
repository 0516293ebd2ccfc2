/*
 * Pins down the JSON text that holds a take's cursor track: how it is written, how strictly it is
 * read and where it lies on disk. The first tests use serialize_track_file and parse_track_file in
 * memory; later ones add load_track_file, which caps the size, and write_track_file, which decides
 * whether there is anything to store. Reading has two levels of tolerance: a wrong field refuses
 * the whole text, while a bad element in a list is only dropped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/files.h"
#include "recording/track_file.h"
#include "support/temp_tree.h"

using namespace recording;
namespace fs = std::filesystem;

TEST(TrackFile, CompactForm) {
  TrackFileOut t;
  t.native = true;
  t.video = "Take \"1\".mp4";
  t.fps = 60;
  // The order is adapter, output, x, y, w, h. The negative x is a monitor left of the desktop
  // origin, so signs must survive both ways.
  t.monitor = {1, 2, -1920, 0, 1920, 1080};
  t.start_offset_ms = 120;
  t.duration_ms = 5000;
  t.samples = {{1200, 640, -3}};
  t.clicks = {{1300, 1, 2, "left"}};
  t.zooms = {{10, 20, -5, 6}};
  t.holos = {{1, 2}};
  auto s = serialize_track_file(t);
  ASSERT_TRUE(s.ok());
  // Compared as exact text, so key order, the lack of spaces and the escaped quotes are all fixed.
  // The empty ups list is still written as [], and version appears although nothing here sets it.
  EXPECT_EQ(*s,
            R"({"native":true,"version":4,"video":"Take \"1\".mp4","fps":60,)"
            R"("monitor":{"adapter":1,"output":2,"x":-1920,"y":0,"w":1920,"h":1080},"startOffsetMs":120,)"
            R"("durationMs":5000,"samples":[[1200,640,-3]],"clicks":[[1300,1,2,"left"]],"ups":[],)"
            R"("zooms":[[10,20,-5,6]],"holos":[[1,2]]})");
  auto back = parse_track_file(*s);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->samples, t.samples);
  EXPECT_EQ(back->monitor, t.monitor);
  EXPECT_TRUE(back->native);
}

TEST(TrackFile, Reading) {
  // An object with no keys still parses, leaving zeros and empty lists, and blanks around it do
  // not count as trailing text.
  auto empty = parse_track_file(" {} \n");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->fps, 0u);
  EXPECT_TRUE(empty->samples.empty());
  EXPECT_EQ(empty->monitor, janelas::MonitorGeom{});

  // Unknown keys are skipped whole, nested values included, and version 3 is no reason to refuse.
  auto extra = parse_track_file(R"({"version":3,"video":"x","fps":30,"other":[1,{"a":null}],"clicks":[[1,2,3,"x1"]]})");
  ASSERT_TRUE(extra.ok()) << extra.error();
  EXPECT_EQ(extra->fps, 30u);
  EXPECT_EQ(extra->clicks[0].button, "x1");

  // The array form goes by position: native, fps, monitor, samples and so on. This one stops after
  // the fourth element, so the duration stays 0.
  auto arr = parse_track_file(R"([false,25,{"adapter":0,"output":0,"x":0,"y":0,"w":8,"h":6},[[5,1,1]]])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->fps, 25u);
  EXPECT_EQ(arr->monitor.w, 8u);
  EXPECT_EQ(arr->samples.size(), 1u);
  EXPECT_EQ(arr->duration_ms, 0u);

  // Faults in the fields themselves refuse the whole text: repeated keys, a fraction or exponent
  // even where the value is whole (3e1), null for a number or list, a monitor lacking h, text
  // after the end. The last array has eleven elements, one more than the form holds.
  for (const char* bad : {
           R"({"fps":30,"fps":30})", R"({"fps":-1})", R"({"fps":30.0})", R"({"fps":3e1})", R"({"fps":null})",
           R"({"native":1})", R"({"monitor":{"adapter":0,"output":0,"x":0,"y":0,"w":8}})",
           R"({"samples":null})", R"({"zooms":{"0":[1,2,3,4]}})", R"({"samples":[[1,2,3]],"samples":[]})",
           R"({} x)", R"([false,0,null])", R"({"samples":[[1,2,3]])",
           "[false,0,{\"adapter\":0,\"output\":0,\"x\":0,\"y\":0,\"w\":8,\"h\":6},[],[],[],0,0,[],[],1]", "",
       }) {
    EXPECT_FALSE(parse_track_file(bad).ok()) << bad;
  }
}

// A damaged element costs only itself: the rest of the take's track still serves, in the
// object form (streamed) and in the array form (read as a tree) alike.
TEST(TrackFile, ADamagedElementIsLeftOutAlone) {
  // Among the faults are negative times, wrong element lengths, and 2147483648, one above the
  // largest int32_t.
  struct Case {
    const char* list;
    const char* bad;
  } cases[] = {
      {"samples", "[-1,2,3]"},      {"samples", "[1,2]"},          {"samples", "[1,2,3,4]"},
      {"samples", "[1.5,2,3]"},     {"samples", "[1,2147483648,3]"}, {"samples", R"({"t":1,"x":2,"y":3})"},
      {"samples", "5"},             {"clicks", "[-4,1,2,\"left\"]"}, {"clicks", "[1,2,3,4]"},
      {"zooms", "[-100,200,1,2]"},  {"zooms", "[1,2,3]"},          {"holos", "[1]"},
      {"holos", "[10,-5]"},
      // A segment that ends before it starts: never [4751, 751] in the editor.
      {"zooms", "[4751,751,5,6]"},  {"holos", "[900,100]"},
  };
  const std::map<std::string, std::string> good = {
      {"samples", "[10,1,2]"}, {"clicks", R"([10,1,2,"left"])"}, {"zooms", "[10,20,1,2]"}, {"holos", "[10,20]"}};
  for (const auto& c : cases) {
    // The bad element sits between two good ones, so the reader has to carry on past it, as in
    // [[10,1,2],[1,2],[10,1,2]]. Two must remain: equal neighbours are not merged.
    const std::string list = std::string("[") + good.at(c.list) + "," + c.bad + "," + good.at(c.list) + "]";
    const std::string text = std::string(R"({"fps":30,")") + c.list + "\":" + list + "}";
    auto t = parse_track_file(text);
    ASSERT_TRUE(t.ok()) << text << ": " << t.error();
    EXPECT_EQ(t->fps, 30u);
    const size_t n = std::string(c.list) == "samples"  ? t->samples.size()
                     : std::string(c.list) == "clicks" ? t->clicks.size()
                     : std::string(c.list) == "zooms"  ? t->zooms.size()
                                                       : t->holos.size();
    EXPECT_EQ(n, 2u) << text;
  }
  // The array form keeps the same elements.
  auto arr = parse_track_file(R"([false,25,{"adapter":0,"output":0,"x":0,"y":0,"w":8,"h":6},[[5,1,1],[-5,1,1]],)"
                              R"([],[],0,0,[[9,3,1,1],[3,9,1,1]],[[2,1]]])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  // [-5,1,1] has a negative time, while [9,3,1,1] and [2,1] end before they start; each is dropped
  // without failing the parse.
  EXPECT_EQ(arr->samples, (std::vector<TrackSample>{{5, 1, 1}}));
  EXPECT_EQ(arr->zooms, (std::vector<TrackZoom>{{3, 9, 1, 1}}));
  EXPECT_TRUE(arr->holos.empty());
  // Read for its segments only, the cursor points are passed over.
  auto segs = parse_track_file(R"({"samples":[[1,2,3]],"clicks":[[1,2,3,"left"]],"zooms":[[1,2,3,4]]})",
                               TrackParts::segments);
  ASSERT_TRUE(segs.ok());
  EXPECT_TRUE(segs->samples.empty() && segs->clicks.empty());
  EXPECT_EQ(segs->zooms.size(), 1u);
}

// The read limit grows with the length of the take. The floor checked here is 125 * 37 + 2000 =
// 6625 bytes a second, about 358 MB for 15 hours, and an unknown length gets the limit of the
// longest take.
TEST(TrackFile, ReadsAsLargeATrackAsItsTakeCanHaveWritten) {
  // 125 samples a second at their widest, with the clicks: within the bound of the take.
  for (double seconds : {1.0, 600.0, 15 * 3600.0, 40 * 3600.0})
    EXPECT_GT(track_bytes_for(seconds), uint64_t(seconds * (125 * 37 + 2000))) << seconds;
  EXPECT_GT(kMaxTrackFileBytes, uint64_t(128) << 20) << "a take of 15 hours or more keeps its track";
  EXPECT_EQ(track_bytes_for(std::nullopt), track_bytes_for(kLongestTakeSeconds));
  testsupport::TempTree dir;
  std::string text = R"({"fps":30,"samples":[)";
  for (int i = 0; i < 2000; ++i) text += (i ? "," : "") + std::string("[") + std::to_string(i * 8) + ",100,200]";
  text += "]}";
  auto f = dir.write("big.json", text);
  // The limit is inclusive: a file of exactly that many bytes loads, and a limit one byte smaller
  // refuses it.
  auto whole = load_track_file(core::path_utf8(f), text.size());
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->samples.size(), 2000u);
  EXPECT_FALSE(load_track_file(core::path_utf8(f), text.size() - 1).ok()) << "beyond its take's bound";
}

TEST(TrackFile, Paths) {
  // A lower-case .mp4 gives way to .json, while .MP4 and .mkv stay and have .json added.
  EXPECT_EQ(sidecar_file_name("/v/Take 1.mp4"), "Take 1.json");
  EXPECT_EQ(sidecar_file_name("/v/take.MP4"), "take.MP4.json");
  EXPECT_EQ(sidecar_file_name("take.mkv"), "take.mkv.json");

  testsupport::TempTree dir;
  const std::string take = core::path_utf8(dir / "a.mp4");
  // The place to read from depends on what exists: the hidden folder wins once it holds the file,
  // else the name beside the take is given.
  EXPECT_EQ(sidecar_path(take), core::path_utf8(dir / "a.json"));  // neither exists
  dir.write(".ondararec/a.json", "{}");
  EXPECT_EQ(sidecar_path(take), core::path_utf8(dir / ".ondararec" / "a.json"));
  EXPECT_EQ(sidecar_path("a.mp4"), "a.json");

  // The hidden folder is made inside the take's folder, never the folders above it.
  const std::filesystem::path gone = dir / "gone" / "deeper";
  const std::string lost_take = core::path_utf8(gone / "b.mp4");
  EXPECT_EQ(sidecar_path_for_write(lost_take), core::path_utf8(gone / "b.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
  EXPECT_EQ(sidecar_path_for_write(core::path_utf8(dir / "c.mp4")), core::path_utf8(dir / ".ondararec" / "c.json"));
}

TEST(TrackFile, WritesOnlyWhatIsWorthKeeping) {
  testsupport::TempTree dir;
  const std::string take = core::path_utf8(dir / "t.mp4");
  const janelas::MonitorGeom region{0, 1, 2020, 50, 640, 480};
  const fs::path hidden = dir / ".ondararec";

  // Nothing from the tracker, or a native take without marks, or a smooth take that
  // never saw the cursor: no file and no folder.
  EXPECT_FALSE(*write_track_file(take, 30, region, 0, std::nullopt));
  // The dereferenced result tells whether a file was written; false here is a decision to write
  // nothing, not a failure.
  TrackCapture native;
  native.native = true;
  native.samples = {{0, 2020, 50}};
  EXPECT_FALSE(*write_track_file(take, 30, region, 0, native));
  EXPECT_FALSE(*write_track_file(take, 30, region, 0, TrackCapture{}));
  EXPECT_FALSE(fs::exists(hidden));

  // A native take with one spotlight keeps its samples; positions become relative to the
  // captured area (desktop (2020, 50) is the region's top-left pixel).
  native.holos = {{100, 900}};
  native.clicks = {{5, 2030, 40, "right"}};
  native.duration_ms = 1000;
  EXPECT_TRUE(*write_track_file(take, 30, region, 77, native));
  auto back = load_track_file(core::path_utf8(hidden / "t.json"));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(back->native);
  EXPECT_EQ(back->samples, (std::vector<TrackSample>{{0, 0, 0}}));
  // 2030 - 2020 = 10 and 40 - 50 = -10: the click fell above the region and is kept there, not
  // clamped.
  EXPECT_EQ(back->clicks[0].x, 10);
  EXPECT_EQ(back->clicks[0].y, -10);
  EXPECT_EQ(back->monitor, region);
  EXPECT_EQ(back->start_offset_ms, 77u);
  auto text = core::read_file(hidden / "t.json");
  EXPECT_EQ(text->rfind(R"({"native":true,"version":4,"video":"t.mp4",)", 0), 0u);
  EXPECT_EQ(text->back(), '}');

  // Where the hidden folder cannot be made, the file goes beside the take.
  testsupport::TempTree other;
  other.write(".ondararec", "a file in the way");
  const std::string take2 = core::path_utf8(other / "w.mp4");
  TrackCapture smooth;
  smooth.samples = {{0, 1, 1}};
  EXPECT_TRUE(*write_track_file(take2, 60, {}, 0, smooth));
  EXPECT_TRUE(fs::exists(other / "w.json"));
  // The lookup for reading must reach the same fallback, or the track just written would not be
  // found.
  EXPECT_EQ(sidecar_path(take2), core::path_utf8(other / "w.json"));

  // Text that is not UTF-8 is not a track file.
  auto bad = dir.write("bad.json", "{\"video\":\"\xff\"}");
  EXPECT_FALSE(load_track_file(core::path_utf8(bad)).ok());
}
