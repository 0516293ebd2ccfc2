// A take's name is claimed by one recording at a time, across processes: a second start
// of the name is refused while the first holds it, in this process or another, and a
// claim whose holder died is taken over or swept. Nothing of a take in use is deleted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/files.h"
#include "export/work_sweep.h"
#include "recording/recovery.h"
#include "recording/take_claim.h"
#include "recording/take_library.h"
#include "support/temp_tree.h"

namespace {

using namespace recording;
namespace fs = std::filesystem;

// Another process holding the claim of `take`, until it is killed.
class OtherHolder {
 public:
  explicit OtherHolder(const std::string& take) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ClaimAttempt a = hold_claim_file(claim_path(take));
      const char c = a.held ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    held_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~OtherHolder() { kill(); }
  bool held() const { return held_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(TakeClaim, OneRecordingANameAcrossProcesses) {
  testsupport::TempTree dir;
  const std::string take = core::path_utf8(dir / "OndaraRec dois.mp4");
  {
    OtherHolder other(take);
    ASSERT_TRUE(other.held());
    auto second = claim_take(take);
    ASSERT_FALSE(second.ok()) << "a second start of the name while another process records it";
    EXPECT_NE(second.error().find("Outra cópia do OndaraRec já está gravando"), std::string::npos) << second.error();
    EXPECT_TRUE(take_in_use(take));
    // Killed, it holds nothing: its claim is taken over.
    other.kill();
    EXPECT_FALSE(take_in_use(take));
    EXPECT_TRUE(fs::exists(core::u8path(claim_path(take)))) << "the dead holder's file stays until taken over";
  }
  ASSERT_TRUE(claim_take(take).ok());
  auto again = claim_take(take);
  ASSERT_FALSE(again.ok()) << "a second start of the name in this process";
  EXPECT_NE(again.error().find("Já existe uma gravação em andamento com esse nome"), std::string::npos);
  release_take_claim(take);
  EXPECT_FALSE(fs::exists(core::u8path(claim_path(take)))) << "released at the finish";
  EXPECT_TRUE(claim_take(take).ok());
  release_take_claim(take);
}

TEST(TakeClaim, SweptOnlyWhenNoRunningProcessHoldsIt) {
  testsupport::TempTree dir;
  const std::string dead = core::path_utf8(dir / "OndaraRec morta.mp4");
  const std::string live = core::path_utf8(dir / "OndaraRec viva.mp4");
  OtherHolder gone(dead), running(live);
  ASSERT_TRUE(gone.held() && running.held());
  gone.kill();
  (void)find_orphans_job(core::path_utf8(dir.path()));
  EXPECT_FALSE(fs::exists(core::u8path(claim_path(dead))));
  EXPECT_TRUE(fs::exists(core::u8path(claim_path(live))));
  EXPECT_TRUE(take_in_use(live));
}

// A take that is recorded, finished or exported: neither it nor its segments nor its mix
// under way go to the trash, whoever works on it.
TEST(DeleteVideo, RefusesAnyFileOfATakeInUse) {
  testsupport::TempTree dir;
  const std::string take = core::path_utf8(dir / "OndaraRec viva.mp4");
  const std::string files[] = {take, core::path_utf8(dir / "OndaraRec viva.part0.mp4"),
                               core::path_utf8(dir / "OndaraRec viva.part3.mp4"), take + ".muxing.mp4"};
  for (const auto& f : files) dir.write(core::path_utf8(core::u8path(f).filename()), "video");
  auto refused_all = [&](const char* who) {
    for (const auto& f : files) {
      auto r = delete_video(f);
      ASSERT_FALSE(r.ok()) << who << ": " << f;
      EXPECT_EQ(r.error(), kTakeInUseText) << f;
      EXPECT_TRUE(fs::exists(core::u8path(f))) << f;
    }
  };
  {
    ASSERT_TRUE(claim_take(take).ok());
    refused_all("recording here");
    release_take_claim(take);
  }
  {
    const TakeInUse exporting(take);
    refused_all("exported here");
  }
  {
    OtherHolder other(take);
    ASSERT_TRUE(other.held());
    refused_all("recorded by another process");
  }
  EXPECT_FALSE(take_in_use(take));
  EXPECT_EQ(owning_take(core::path_utf8(dir / "OndaraRec viva.part12.mp4")), take);
}

TEST(TakeClaim, ANameTooLongForTheFileSystemIsSaidSo) {
  testsupport::TempTree dir;
  for (size_t n : {size_t(244), size_t(252), size_t(300)}) {
    const std::string take = core::path_utf8(dir / (std::string(n, 'a') + ".mp4"));
    auto r = claim_take(take);
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(r.error(), kNameTooLongText);
  }
  // A folder that takes no file is no refusal of the claim: the start itself says what
  // is wrong there.
  ASSERT_TRUE(claim_take("/proc/OndaraRec sem escrita.mp4").ok());
  release_take_claim("/proc/OndaraRec sem escrita.mp4");
  const std::string fits = core::path_utf8(dir / (std::string(240, 'a') + ".mp4"));
  EXPECT_TRUE(claim_take(fits).ok());
  release_take_claim(fits);
}

// A take killed right after its start answered leaves an empty sound file with no
// recipe; one that recorded keeps what it holds, and a take recording keeps everything.
TEST(LeftFiles, EmptySoundWithoutRecipeIsSweptAtTheFolderScan) {
  testsupport::TempTree dir;
  dir.write("OndaraRec morta.sys.wav", "");
  dir.write("OndaraRec morta.mic.wav", "");
  dir.write("OndaraRec receita.sys.wav", "");
  dir.write("OndaraRec receita.mux.json", "{}");
  dir.write("OndaraRec cheia.sys.wav", "RIFF");
  dir.write("OndaraRec viva.sys.wav", "");
  const std::string live = core::path_utf8(dir / "OndaraRec viva.mp4");
  ASSERT_TRUE(claim_take(live).ok());
  (void)find_orphans_job(core::path_utf8(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "OndaraRec morta.sys.wav"));
  EXPECT_FALSE(fs::exists(dir / "OndaraRec morta.mic.wav"));
  EXPECT_TRUE(fs::exists(dir / "OndaraRec receita.sys.wav"));
  EXPECT_TRUE(fs::exists(dir / "OndaraRec cheia.sys.wav"));
  EXPECT_TRUE(fs::exists(dir / "OndaraRec viva.sys.wav"));
  release_take_claim(live);
}

TEST(LeftFiles, AKilledExportsWorkFolderIsSwept) {
  testsupport::TempTree tmp;
  // A process id that runs (ours is skipped as in use) and one that does not.
  const uint32_t parent = uint32_t(::getppid());
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = exporter::work_folder_name(uint32_t(child), 7, 0);
  const std::string alive = exporter::work_folder_name(parent, 7, 1);
  const std::string mine = exporter::work_folder_name(uint32_t(::getpid()), 7, 2);
  for (const auto& d : {dead, alive, mine}) tmp.write(d + "/ondararec_cursor.png", "png");
  tmp.write("ondararec_export_1_2_3.txt", "a file, not a folder");
  fs::create_directory(tmp / "ondararec_export_other");
  exporter::sweep_left_work_folders(tmp.path());
  EXPECT_FALSE(fs::exists(tmp / dead));
  EXPECT_TRUE(fs::exists(tmp / alive));
  EXPECT_TRUE(fs::exists(tmp / mine));
  EXPECT_TRUE(fs::exists(tmp / "ondararec_export_1_2_3.txt"));
  EXPECT_TRUE(fs::exists(tmp / "ondararec_export_other"));
  EXPECT_EQ(exporter::work_folder_owner(dead), uint32_t(child));
  EXPECT_FALSE(exporter::work_folder_owner("ondararec_export_12_34").has_value());
}

}  // namespace
