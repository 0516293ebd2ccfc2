// A disk that refuses the take's track file, stood in for by a file-size limit on this
// process: nothing half-written is left, and the cursor journal stays for the recovery.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "core/files.h"
#include "recording/finish.h"
#include "recording/recovery.h"
#include "recording/track_file.h"
#include "recording/track_journal.h"
#include "recording/tracker_internal.h"
#include "support/temp_tree.h"

namespace {

using namespace recording;
namespace fs = std::filesystem;

// Writes past `bytes` fail (EFBIG) while it lives, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit l = old_;
    l.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_;
};

TEST(FullDisk, ATrackThatCannotBeWrittenLeavesNothingHalfWritten) {
  testsupport::TempTree tree;
  const std::string take = core::path_utf8(tree / "t.mp4");
  TrackCapture data;
  data.samples.assign(200, TrackSample{5, 6, 7});
  {
    FileSizeLimit full(64);
    auto written = write_track_file(take, 30, {}, 0, data);
    EXPECT_FALSE(written.ok());
  }
  EXPECT_FALSE(fs::exists(tree / ".ondararec" / "t.json")) << "no empty or cut track file";
  EXPECT_FALSE(fs::exists(tree / ".ondararec" / "t.json.new"));
  EXPECT_TRUE(*write_track_file(take, 30, {}, 0, data)) << "with room again it is written";
}

// The disk fills while the take runs and room comes back before it ends: the journal
// takes up again where it stopped, with nothing cut, lost or written twice.
TEST(FullDisk, TheJournalTakesUpAgainWhenThereIsRoom) {
  testsupport::TempTree tree;
  const std::string take = core::path_utf8(tree / "OndaraRec volta.mp4");
  auto t = tracker_start_unsampled({}, false);
  tracker_keep_journal(*t, take, {true, 30, {}}, [] { return 0u; });
  const std::string journal = journal_path(take);
  auto spot = [&] {
    ASSERT_EQ(toggle_holo(*t), ToggleOutcome::opened);
    ASSERT_EQ(toggle_holo(*t), ToggleOutcome::closed);
  };
  spot();
  tracker_flush_journal(*t);
  const auto size_before = fs::file_size(core::u8path(journal));
  {
    FileSizeLimit full(size_before + 10);  // room for part of a line only
    spot();
    tracker_flush_journal(*t);
  }
  {
    auto cut = core::read_file(core::u8path(journal));
    ASSERT_TRUE(cut.ok());
    EXPECT_TRUE(cut->ends_with('\n')) << "no line is left cut in two: " << *cut;
  }
  spot();
  tracker_flush_journal(*t);
  auto text = core::read_file(core::u8path(journal));
  ASSERT_TRUE(text.ok());
  auto track = parse_journal(*text);
  ASSERT_TRUE(track);
  EXPECT_EQ(track->data.holos.size(), 3u) << *text;
}

// A disk with room for part of what is waiting takes the lines that fit rather than none:
// the journal of a take that fills the disk holds every entry up to where the room ran out.
TEST(FullDisk, TheJournalKeepsTheLinesThatStillFit) {
  testsupport::TempTree tree;
  const std::string take = core::path_utf8(tree / "cheio.mp4");
  auto t = tracker_start_unsampled({}, false);
  tracker_keep_journal(*t, take, {true, 30, {}}, [] { return 0u; });
  const std::string journal = journal_path(take);
  auto spot = [&] {
    ASSERT_EQ(toggle_holo(*t), ToggleOutcome::opened);
    ASSERT_EQ(toggle_holo(*t), ToggleOutcome::closed);
  };
  auto holos = [&] {
    auto text = core::read_file(core::u8path(journal));
    auto track = text.ok() ? parse_journal(*text) : std::nullopt;
    return track ? track->data.holos.size() : size_t(0);
  };
  spot();
  tracker_flush_journal(*t);
  const auto size_before = fs::file_size(core::u8path(journal));
  {
    FileSizeLimit full(size_before + 200);  // room for about a dozen of the 40 lines
    for (int i = 0; i < 40; ++i) spot();
    tracker_flush_journal(*t);
  }
  EXPECT_GT(holos(), 5u) << "what fitted was written";
  EXPECT_LT(holos(), 41u);
  tracker_flush_journal(*t);
  EXPECT_EQ(holos(), 41u) << "the rest follows once there is room, none twice";
}

TEST(FullDisk, AFinishWhoseTrackCannotBeWrittenKeepsTheJournalAndSaysSo) {
  testsupport::TempTree tree;
  const std::string take = core::path_utf8(tree / "OndaraRec cheio.mp4");
  Recording r;
  r.output_path = take;
  r.tracker = tracker_start_unsampled({}, false);
  ASSERT_EQ(toggle_holo(*r.tracker), ToggleOutcome::opened);
  tracker_keep_journal(*r.tracker, take, {true, 30, {}}, [] { return 0u; });
  const std::string journal = journal_path(take);
  ASSERT_TRUE(fs::exists(core::u8path(journal)));

  FinishOutcome out;
  {
    FileSizeLimit full(16);
    out = finish_take(std::move(r), nullptr);
  }
  ASSERT_TRUE(out.track_failure);
  EXPECT_TRUE(out.journal_left);
  EXPECT_TRUE(fs::exists(core::u8path(journal))) << "the journal stays for the recovery";
  EXPECT_FALSE(fs::exists(core::u8path(sidecar_path(take))));
  const auto text = finish_loss_text(out, take);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("rastro do cursor"), std::string::npos) << *text;

  // Once the take is there and there is room, the recovery's scan gives it its track.
  tree.write("OndaraRec cheio.mp4", "a take");
  EXPECT_TRUE(find_orphans_job(core::path_utf8(tree.path())).empty());
  auto track = load_track_file(sidecar_path(take));
  ASSERT_TRUE(track.ok()) << track.error();
  EXPECT_EQ(track->holos.size(), 1u);
  EXPECT_FALSE(fs::exists(core::u8path(journal)));
}

}  // namespace
