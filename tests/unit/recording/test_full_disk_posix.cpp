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

// A running take's tracker with its journal, and spotlights marked one after another.
struct JournalledTake {
  explicit JournalledTake(const std::string& take) {
    tracker_keep_journal(*t, take, {true, 30, {}}, [] { return 0u; });
    journal = journal_path(take);  // where the journal was made
  }
  void spot() {
    ASSERT_EQ(toggle_holo(*t), ToggleOutcome::opened);
    ASSERT_EQ(toggle_holo(*t), ToggleOutcome::closed);
  }
  void flush() { tracker_flush_journal(*t); }
  uintmax_t size() const { return fs::file_size(core::u8path(journal)); }
  std::string text() const {
    auto r = core::read_file(core::u8path(journal));
    return r.ok() ? *r : std::string();
  }
  // The spotlights the journal gives back; 0 when it cannot be read.
  size_t holos() const {
    auto track = parse_journal(text());
    return track ? track->data.holos.size() : size_t(0);
  }
  TrackerHandle t = tracker_start_unsampled({}, false);
  std::string journal;
};

// The disk fills while the take runs and room comes back before it ends: the journal
// takes up again where it stopped, with nothing cut, lost or written twice.
TEST(FullDisk, TheJournalTakesUpAgainWhenThereIsRoom) {
  testsupport::TempTree tree;
  JournalledTake j(core::path_utf8(tree / "OndaraRec volta.mp4"));
  j.spot();
  j.flush();
  {
    FileSizeLimit full(j.size() + 10);  // room for part of a line only
    j.spot();
    j.flush();
  }
  EXPECT_TRUE(j.text().ends_with('\n')) << "no line is left cut in two: " << j.text();
  j.spot();
  j.flush();
  EXPECT_EQ(j.holos(), 3u) << j.text();
}

// A disk with room for part of what is waiting takes the lines that fit rather than none:
// the journal of a take that fills the disk holds every entry up to where the room ran out.
TEST(FullDisk, TheJournalKeepsTheLinesThatStillFit) {
  testsupport::TempTree tree;
  JournalledTake j(core::path_utf8(tree / "cheio.mp4"));
  j.spot();
  j.flush();
  {
    FileSizeLimit full(j.size() + 200);  // room for about a dozen of the 40 lines
    for (int i = 0; i < 40; ++i) j.spot();
    j.flush();
  }
  EXPECT_GT(j.holos(), 5u) << "what fitted was written";
  EXPECT_LT(j.holos(), 41u);
  j.flush();
  EXPECT_EQ(j.holos(), 41u) << "the rest follows once there is room, none twice";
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
