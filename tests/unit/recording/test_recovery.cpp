#include <gtest/gtest.h>

#include "core/files.h"
#include "recording/recovery.h"
#include "support/temp_tree.h"

namespace {

using namespace recording;

TEST(ParseSegmentName, RecognisesOnlyTheProgramsNaming) {
  struct Case {
    const char* name;
    std::optional<SegmentName> want;
  };
  const Case cases[] = {
      {"A.part0.mp4", SegmentName{"A.mp4", 0}},
      {"A.part+3.mp4", SegmentName{"A.mp4", 3}},
      {"A.part1.part2.mp4", SegmentName{"A.part1.mp4", 2}},
      {"A.part18446744073709551615.mp4", SegmentName{"A.mp4", 18446744073709551615ull}},
      {"A.part18446744073709551616.mp4", std::nullopt},
      {"A.part.mp4", std::nullopt},
      {"A.part+.mp4", std::nullopt},
      {"A.part-1.mp4", std::nullopt},
      {"A.partX.mp4", std::nullopt},
      {"A.PART1.MP4", std::nullopt},
      {"A.part1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_segment_name(c.name), c.want) << c.name;
}

TEST(FindOrphans, GroupsSegmentsByTheirFinalVideo) {
  testsupport::TempTree tree;
  tree.write("B.part2.mp4", std::string(100, 'b'));
  tree.write("A.part0.mp4", std::string(1048576, 'a'));
  tree.write("A.part1.mp4", std::string(524288, 'a'));
  tree.write("C.part0.mp4", "");  // nothing in it: left out
  tree.write("notes.part0.txt", "x");
  std::filesystem::create_directory(tree / "D.part0.mp4");

  auto found = find_orphans_job(core::path_utf8(tree.path()));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (OrphanInfo{core::path_utf8(tree / "A.mp4"), "A.mp4", 2, 1.5}));
  EXPECT_EQ(found[1].name, "B.mp4");
  EXPECT_EQ(found[1].segments, 1u);
  core::json::Json j = found[0];
  EXPECT_EQ(core::json::dump(j).substr(core::json::dump(j).find("\"name\"")), R"("name":"A.mp4","segments":2,"size_mb":1.5})");

  EXPECT_TRUE(find_orphans_job(core::path_utf8(tree / "missing")).empty());
}

TEST(RecoverOrphan, FindsItsSegmentsOrRefuses) {
  testsupport::TempTree tree;
  auto base = [&](const char* n) { return core::path_utf8(tree / n); };
  tree.write("A.part5.mp4", "x");
  EXPECT_EQ(recover_orphan_job(base("A.mp4")).error(), "Não achei os pedaços dessa gravação.");
  // Segments of an unusable kind are deleted by the join and nothing is written.
  tree.write("B.part1.mp4", "not a video");
  EXPECT_EQ(recover_orphan_job(base("B.mp4")).error(), "Não consegui finalizar a gravação interrompida.");
  EXPECT_FALSE(std::filesystem::exists(tree / "B.part1.mp4"));
  // Only a final video's path: a page cannot point the recovery at other files.
  auto other = tree.write("doc.part0", "mine");
  EXPECT_EQ(recover_orphan_job(base("doc")).error(), "Não achei os pedaços dessa gravação.");
  EXPECT_EQ(recover_orphan_job("A.mp4").error(), "Não achei os pedaços dessa gravação.");
  EXPECT_TRUE(std::filesystem::exists(other));
}

}  // namespace
