// Things named like takes, segments, track files or videos that are not plain files:
// FIFOs (which would hold a reader that opens them), folders and links that go round in
// a loop. None is listed, read or waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/files.h"
#include "core/mp4_probe.h"
#include "recording/recovery.h"
#include "recording/take_library.h"
#include "recording/track_file.h"
#include "support/temp_tree.h"

namespace {

using namespace recording;
namespace fs = std::filesystem;

void fifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0) << p;
}

TEST(NotFiles, AreNeitherListedNorReadNorWaitedOn) {
  testsupport::TempTree tree;
  const std::string take = core::path_utf8(tree / "OndaraRec real.mp4");
  tree.write("OndaraRec real.mp4", "no header");
  fifo(tree / "OndaraRec fifo.mp4");
  fs::create_directory(tree / "OndaraRec folder.mp4");
  fs::create_symlink(tree / "OndaraRec loop.mp4", tree / "OndaraRec loop.mp4");
  fifo(tree / ".ondararec" / "OndaraRec real.json");  // the real take's track file

  auto takes = list_takes(core::path_utf8(tree.path()));
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0].path, take);
  EXPECT_FALSE(takes[0].has_track);
  EXPECT_EQ(track_meta(take).monitor_w, 0u);

  EXPECT_FALSE(core::probe_mp4_duration(tree / "OndaraRec fifo.mp4"));
  auto read = core::read_file(tree / "OndaraRec fifo.mp4");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), core::kNotAFileText);
  EXPECT_FALSE(core::read_file(tree / "OndaraRec folder.mp4").ok());
  EXPECT_FALSE(core::read_file(tree / "OndaraRec loop.mp4").ok());

  // Segments: a FIFO or a link named like one is no segment.
  fifo(tree / "OndaraRec f.part0.mp4");
  tree.write("OndaraRec l.target", std::string("\0\0\0\x08moof", 8));
  fs::create_symlink(tree / "OndaraRec l.target", tree / "OndaraRec l.part0.mp4");
  EXPECT_TRUE(find_orphans_job(core::path_utf8(tree.path())).empty());
  EXPECT_EQ(recover_orphan_job(core::path_utf8(tree / "OndaraRec f.mp4")).error(), "Não achei os pedaços dessa gravação.");
  EXPECT_TRUE(fs::exists(tree / "OndaraRec l.target"));
}

TEST(NotFiles, AFileLargerThanItsBoundIsRefused) {
  testsupport::TempTree tree;
  auto p = tree.write("big", std::string(1000, 'x'));
  EXPECT_EQ(core::read_file(p, 999).error(), core::kFileTooLargeText);
  EXPECT_EQ(core::read_file(p, 1000)->size(), 1000u);
  EXPECT_EQ(core::read_file_head(p, 10)->size(), 10u);
}

}  // namespace
