#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "recording/journal_file.h"
#include "recording/recovery.h"
#include "recording/track_journal.h"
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

// The smallest file the completeness test takes for a segment: one movie fragment box.
std::string fragment(size_t size) {
  std::string s("\0\0\0\x08moof", 8);
  return s + std::string(size - s.size(), 'v');
}

TEST(FindOrphans, ListsOnlyWhatTheRecoveryCanRebuild) {
  testsupport::TempTree tree;
  tree.write("A.part0.mp4", fragment(1048576));
  tree.write("A.part1.mp4", fragment(524288));
  tree.write("A.part3.mp4", fragment(100));  // after a gap: the recovery leaves it
  tree.write("B.part1.mp4", fragment(100));  // a take may lack its segment 0
  tree.write("C.part0.mp4", "");             // nothing in it
  tree.write("D.part0.mp4", "no fragment in here");
  tree.write("E.part5.mp4", fragment(100));  // neither 0 nor 1: nothing to rebuild
  tree.write("notes.part0.txt", "x");
  std::filesystem::create_directory(tree / "F.part0.mp4");

  // Relative to the current folder, as a page might send it: the bases are absolute.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(tree.path().parent_path());
  auto found = find_orphans_job(core::path_utf8(tree.path().filename()));
  std::filesystem::current_path(cwd);
  ASSERT_EQ(found.size(), 2u) << core::json::dump(core::json::Json(found));
  EXPECT_EQ(found[0], (OrphanInfo{core::path_utf8(tree / "A.mp4"), "A.mp4", 2, 1.5}));
  EXPECT_EQ(found[1].base, core::path_utf8(tree / "B.mp4"));
  EXPECT_EQ(found[1].segments, 1u);
  core::json::Json j = found[0];
  EXPECT_EQ(core::json::dump(j).substr(core::json::dump(j).find("\"name\"")), R"("name":"A.mp4","segments":2,"size_mb":1.5})");

  EXPECT_TRUE(find_orphans_job(core::path_utf8(tree / "missing")).empty());
}

TEST(FindOrphans, ATakeThatHoldsItsJournalIsStillRecording) {
  testsupport::TempTree tree;
  const std::string take = core::path_utf8(tree / "R.mp4");
  tree.write("R.part0.mp4", fragment(100));
  auto held = open_journal_file(journal_path_for_write(take));
  ASSERT_TRUE(held);
  EXPECT_TRUE(find_orphans_job(core::path_utf8(tree.path())).empty());
  EXPECT_EQ(recover_orphan_job(take).error(), "Essa gravação ainda está em andamento.");
  EXPECT_TRUE(std::filesystem::exists(tree / "R.part0.mp4"));
  held.reset();  // the program that held it is gone
  EXPECT_EQ(find_orphans_job(core::path_utf8(tree.path())).size(), 1u);
}

TEST(RecoverOrphan, FindsItsSegmentsOrRefuses) {
  testsupport::TempTree tree;
  auto base = [&](const char* n) { return core::path_utf8(tree / n); };
  tree.write("A.part5.mp4", "x");
  EXPECT_EQ(recover_orphan_job(base("A.mp4")).error(), "Não achei os pedaços dessa gravação.");
  // A segment that cannot be read as video yet is kept: nothing was rebuilt from it.
  tree.write("B.part1.mp4", "not a video");
  EXPECT_EQ(recover_orphan_job(base("B.mp4")).error(), "Não consegui finalizar a gravação interrompida.");
  EXPECT_TRUE(std::filesystem::exists(tree / "B.part1.mp4"));
  EXPECT_FALSE(std::filesystem::exists(tree / "B.mp4"));
  // Only a final video's path: a page cannot point the recovery at other files.
  auto other = tree.write("doc.part0", "mine");
  EXPECT_EQ(recover_orphan_job(base("doc")).error(), "Não achei os pedaços dessa gravação.");
  EXPECT_EQ(recover_orphan_job("A.mp4").error(), "Não achei os pedaços dessa gravação.");
  EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(RecoverableNumbers, FollowTheRecoverysCollection) {
  struct Case {
    std::set<uint64_t> have;
    std::vector<uint64_t> want;
  };
  const Case cases[] = {
      {{0, 1, 2}, {0, 1, 2}}, {{1, 2}, {1, 2}}, {{0, 2}, {0}}, {{2, 3}, {}}, {{0, 1, 999, 1000}, {0, 1}}, {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(recoverable_numbers(c.have), c.want);
}

}  // namespace
