// The export's own reading of a track file against the take library's: the same
// records from the same text, and the same texts refused.
#include <gtest/gtest.h>

#include <string>

#include "export/pipeline_track.h"
#include "recording/track_file.h"

namespace {

const std::string kMonitor = R"("monitor":{"adapter":0,"output":0,"x":0,"y":0,"w":320,"h":240})";

}  // namespace

TEST(ExportTrackReading, ReadsWhatTheTrackReaderReads) {
  const std::string whole = R"({"native":false,"version":1,"video":"a.mp4","fps":30,)" + kMonitor +
                            R"(,"startOffsetMs":120,"durationMs":3000,"samples":[[0,1,2],[8,-3,4]],)"
                            R"("clicks":[[500,10,20,"left"]],"ups":[[600,10,20,"left"]],)"
                            R"("zooms":[[100,900,5,6]],"holos":[[200,800]]})";
  const std::string cases[] = {
      whole,
      R"({"samples":[],"clicks":[]})",
      R"({"fps":60})",
      // The list keys anywhere but at the top are left to the record readers.
      R"({"monitor":{"adapter":0,"output":0,"x":0,"y":0,"w":1,"h":1,"samples":[[1,2,3]]}})",
      // The array form of the whole record.
      R"([false,30,{"adapter":0,"output":0,"x":0,"y":0,"w":4,"h":4},[[0,1,1],[8,2,2]],[[4,1,1,"right"]]])",
      // Damaged elements (left out) and damaged files (refused), alike:
      R"({"samples":[[0,1,2]],"samples":[[9,9,9]]})",
      R"({"samples":[[0,1]]})",
      R"({"samples":[[0,1,2,3]]})",
      R"({"samples":[5]})",
      R"({"samples":[{"t":0,"x":1,"y":2}]})",
      R"({"samples":[[0,1,2.5]]})",
      R"({"samples":[[-1,1,2]]})",
      R"({"samples":null})",
      R"({"samples":{"0":[0,1,2]}})",
      R"({"clicks":[[0,1,2,3]]})",
      R"({"ups":[[0,1,2]]})",
      R"({"samples":[[0,1,2]])",
      R"({"samples":[[0,1,2]]} x)",
      R"({"samples":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[0]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
      R"([1,2,3])",
      "",
  };
  for (const auto& text : cases) {
    auto want = recording::parse_track_file(text);
    auto got = exporter::parse_export_track(text);
    ASSERT_EQ(got.ok(), want.ok()) << text << "\n" << (want.ok() ? got.error() : want.error());
    if (!want.ok()) continue;
    EXPECT_EQ(got->native, want->native) << text;
    EXPECT_EQ(got->fps, want->fps) << text;
    EXPECT_EQ(got->monitor, want->monitor) << text;
    EXPECT_EQ(got->samples, want->samples) << text;
    EXPECT_EQ(got->clicks, want->clicks) << text;
    EXPECT_EQ(got->ups, want->ups) << text;
    EXPECT_EQ(got->start_offset_ms, want->start_offset_ms) << text;
    EXPECT_EQ(got->duration_ms, want->duration_ms) << text;
    EXPECT_EQ(got->zooms, want->zooms) << text;
    EXPECT_EQ(got->holos, want->holos) << text;
  }
  auto full = exporter::parse_export_track(whole);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->samples.size(), 2u);
  EXPECT_EQ(full->ups.size(), 1u);
}
