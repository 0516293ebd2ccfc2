#include <gtest/gtest.h>

#include <map>

#include "core/files.h"
#include "recording/take_library.h"
#include "recording/track_file.h"
#include "support/mp4_boxes.h"
#include "support/temp_tree.h"

namespace {

using namespace recording;
namespace fs = std::filesystem;

TEST(TakeNames, ArePickedByPrefixAndEnding) {
  struct Case {
    const char* name;
    bool take;
  };
  const Case cases[] = {
      {"OndaraRec 2024-05-01 10-00-00.mp4", true},
      {"OndaraRec .mp4", true},
      {"OndaraRec x.part0.mp4", true},
      {"OndaraRec x.mp4.muxing.mp4", true},
      {"OndaraRec x (editado).mp4", false},
      {"OndaraRec x.exporting.mp4", false},
      {"ondararec x.mp4", false},
      {"OndaraRec x.MP4", false},
      {"OndaraRec", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_take_name(c.name), c.take) << c.name;
}

TEST(ListTakes, NewestTwelveWithWhatIsKnownOfEach) {
  testsupport::TempTree tree;
  const auto base = fs::file_time_type::clock::now();
  for (int i = 0; i < 13; ++i) {
    auto p = tree.write("OndaraRec " + std::to_string(100 + i) + ".mp4", "no header");
    fs::last_write_time(p, base - std::chrono::hours(13 - i));
  }
  tree.write("OndaraRec 112 (editado).mp4", "");
  tree.write("OndaraRec 112.mux.json", "{}");
  tree.write(".ondararec/OndaraRec 112.json", R"({"native":false,"version":4})");
  tree.write(".ondararec/OndaraRec 111.json", R"({"native":true,"version":4})");
  tree.write(".ondararec/OndaraRec 110.json", "");
  tree.write(".ondararec/OndaraRec 108.json", R"({"native":false,"version":4,"samples":[[1,2)");
  // The newest files carry a take's name but are a take still recording (or cut off)
  // and a mix under way: no finished take.
  for (const char* unfinished : {"OndaraRec 112.part0.mp4", "OndaraRec 112.part12.mp4", "OndaraRec 112.mp4.muxing.mp4"})
    fs::last_write_time(tree.write(unfinished, "no header"), base + std::chrono::hours(1));

  auto takes = list_takes(core::path_utf8(tree.path()));
  ASSERT_EQ(takes.size(), 12u);
  EXPECT_EQ(takes[0].name, "OndaraRec 112.mp4");
  EXPECT_EQ(takes[11].name, "OndaraRec 101.mp4") << "the oldest of 13 is left out";
  EXPECT_EQ(takes[0].duration_ms, 0u);
  EXPECT_TRUE(takes[0].has_track);
  EXPECT_TRUE(takes[0].has_edited);
  EXPECT_TRUE(takes[0].has_loose_audio);
  EXPECT_FALSE(takes[1].has_track) << "a native track";
  // A track file that does not read whole is damaged, not a track to redraw.
  EXPECT_FALSE(takes[2].has_track) << "an empty track file";
  EXPECT_FALSE(takes[4].has_track) << "a track file cut short";
  EXPECT_FALSE(takes[3].has_track) << "no track file";
  EXPECT_FALSE(takes[1].has_edited || takes[1].has_loose_audio);
  EXPECT_GT(takes[0].modified_ms, takes[1].modified_ms);

  core::json::Json j = takes[0];
  EXPECT_EQ(core::json::dump(j).substr(core::json::dump(j).find("\"durationMs\"")),
            R"("durationMs":0,"hasTrack":true,"hasEdited":true,"hasLooseAudio":true})");
  EXPECT_TRUE(list_takes(core::path_utf8(tree / "missing")).empty());
}

// A long take's track is not read to list it: the listing looks at the ends of a file
// the writer made and reads only other forms whole.
TEST(ListTakes, ToldByTheEndsOfAWritersTrackFile) {
  testsupport::TempTree tree;
  const std::string middle(1 << 20, '#');  // no JSON: a reader of the whole file refuses it
  struct Case {
    const char* take;
    std::string track;
    bool listed_drawn;
  };
  const Case cases[] = {
      {"OndaraRec a.mp4", R"({"native":false,"version":4,"samples":[)" + middle + R"(],"holos":[]})", true},
      {"OndaraRec b.mp4", R"({"native":true,"version":4,"samples":[)" + middle + R"(],"holos":[]})", false},
      {"OndaraRec c.mp4", R"({"native":false,"version":4,"samples":[)" + middle, false},  // cut short
      // Another key order reads whole.
      {"OndaraRec d.mp4", R"({"version":4,"native":false,"holos":[[1,2]]})", true},
      {"OndaraRec e.mp4", R"({"version":4,"native":true})", false},
  };
  for (const auto& c : cases) {
    std::string name = c.take;
    tree.write(".ondararec/" + name.substr(0, name.size() - 4) + ".json", c.track);
    tree.write(name, "no header");
  }
  std::map<std::string, bool> listed;
  for (const auto& t : list_takes(core::path_utf8(tree.path()))) listed[t.name] = t.has_track;
  ASSERT_EQ(listed.size(), std::size(cases));
  for (const auto& c : cases) EXPECT_EQ(listed[c.take], c.listed_drawn) << c.take;
  EXPECT_FALSE(track_meta(core::path_utf8(tree / "OndaraRec a.mp4")).has_track) << "read whole, it is damaged";
  EXPECT_TRUE(track_meta(core::path_utf8(tree / "OndaraRec d.mp4")).has_track);
}

TEST(TrackMeta, SegmentsInVideoTime) {
  EXPECT_EQ(shift_track_segments({{200, 1300, 40, 50}, {100, 300, 1, 2}, {1000, 4000, 0, 0}}, 300),
            (std::vector<ShiftedSegment>{{0, 1000, 40, 50}, {700, 3700, 0, 0}}));

  testsupport::TempTree tree;
  tree.write(".ondararec/OndaraRec t.json",
             R"({"native":false,"monitor":{"adapter":0,"output":0,"x":0,"y":0,"w":1280,"h":720},"startOffsetMs":300,)"
             R"("zooms":[[200,1300,40,50],[100,300,1,2]],"holos":[[1000,4000]]})");
  core::json::Json j = track_meta(core::path_utf8(tree / "OndaraRec t.mp4"));
  EXPECT_EQ(core::json::dump(j),
            R"({"zooms":[[0,1000,40,50]],"holos":[[700,3700]],"monitorW":1280,"monitorH":720,"startOffsetMs":300,"samples":[],"hasTrack":true,"hasLooseAudio":false})");
  j = track_meta(core::path_utf8(tree / "OndaraRec none.mp4"));
  EXPECT_EQ(core::json::dump(j), R"({"zooms":[],"holos":[],"monitorW":0,"monitorH":0,"startOffsetMs":0,"samples":[],)"
                                 R"("hasTrack":false,"hasLooseAudio":false})");
}

// A damaged element costs only itself, and a track is bounded by what its take's length
// can have written: a long take keeps its segments, a file far beyond its take does not.
TEST(TrackMeta, KeepsTheSoundSegmentsOfAnOddTrackWithinItsTakesBound) {
  testsupport::TempTree tree;
  tree.write(".ondararec/OndaraRec odd.json",
             R"({"native":false,"samples":[[-5,1,2],[10,1,2]],"zooms":[[4751,751,5,6],[1000,2000,7,8]],)"
             R"("holos":[[-1,300],[500,900]]})");
  core::json::Json j = track_meta(core::path_utf8(tree / "OndaraRec odd.mp4"));
  EXPECT_EQ(core::json::dump(j["zooms"]), "[[1000,2000,7,8]]");
  EXPECT_EQ(core::json::dump(j["holos"]), "[[500,900]]");
  EXPECT_TRUE(j["hasTrack"].get<bool>());

  // A one-second take, and a track of several megabytes beside it.
  namespace mp4 = testsupport::mp4;
  tree.write("OndaraRec curta.mp4", mp4::ftyp_box() + mp4::box("moov", mp4::mvhd0(1000, 1000)));
  std::string big = R"({"native":false,"zooms":[[0,500,1,1]],"samples":[)";
  for (int i = 0; i < 200000; ++i) big += (i ? ",[" : "[") + std::to_string(i * 8) + ",1000,1000]";
  big += "]}";
  tree.write(".ondararec/OndaraRec curta.json", big);
  ASSERT_GT(big.size(), recording::track_bytes_for(1.0));
  j = track_meta(core::path_utf8(tree / "OndaraRec curta.mp4"));
  EXPECT_EQ(core::json::dump(j["zooms"]), "[]") << "a track far beyond what its take can have written";
  // The same track beside a take of an hour is read.
  tree.write("OndaraRec longa.mp4", mp4::ftyp_box() + mp4::box("moov", mp4::mvhd0(1000, 3600000)));
  tree.write(".ondararec/OndaraRec longa.json", big);
  j = track_meta(core::path_utf8(tree / "OndaraRec longa.mp4"));
  EXPECT_EQ(core::json::dump(j["zooms"]), "[[0,500,1,1]]");
}

// A recovered or outside video gets its export mode, and an export its auto-delete
// verdict, from these two.
TEST(TrackMeta, TellsWhetherTheTakeHasATrackAndPendingAudio) {
  testsupport::TempTree tree;
  tree.write(".ondararec/OndaraRec native.json", R"({"native":true,"version":4})");
  tree.write("OndaraRec loose.mux.json", "{}");
  tree.write("elsewhere.json", R"({"native":false})");
  struct Case {
    const char* video;
    bool track;
    bool loose;
  };
  const Case cases[] = {
      {"OndaraRec native.mp4", false, false},
      {"OndaraRec loose.mp4", false, true},
      {"elsewhere.mp4", true, false},  // a track file beside the video counts too
      {"OndaraRec (recuperado).mp4", false, false},
  };
  for (const auto& c : cases) {
    auto m = track_meta(core::path_utf8(tree / c.video));
    EXPECT_EQ(m.has_track, c.track) << c.video;
    EXPECT_EQ(m.has_loose_audio, c.loose) << c.video;
  }
}

TEST(DeleteVideo, RefusesWhatIsNotATakeOfThisProgram) {
  testsupport::TempTree tree;
  auto precious = tree.write("thesis.mp4", "keep");
  std::filesystem::create_directory(tree / "OndaraRec folder.mp4");
  for (std::string p : {core::path_utf8(precious), core::path_utf8(tree / "OndaraRec folder.mp4"),
                        std::string("OndaraRec relative.mp4")}) {
    auto r = delete_video(p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error(), "Não consegui excluir o vídeo: o arquivo não é uma gravação do OndaraRec.");
  }
  EXPECT_TRUE(fs::exists(precious));
  EXPECT_TRUE(fs::exists(tree / "OndaraRec folder.mp4"));
}

}  // namespace
