// The recovery of a take whose finish never mixed its sound, with the real ffmpeg on
// small generated files: the sound is mixed in from the recipe the take left, or left
// loose under the recovered take's name for a later remux.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "recording/audio_mix.h"
#include "recording/recovery.h"
#include "recording/track_file.h"
#include "recording/track_journal.h"
#include "support/temp_tree.h"
#include "take_checks.h"

using namespace recording;
using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string s(const fs::path& p) { return core::path_utf8(p); }

// A WAV file as a capture cut off by a crash leaves it: its sizes never written.
void drop_wav_sizes(const fs::path& p) {
  std::string b = *core::read_file(p);
  const size_t data = b.find("data");
  ASSERT_NE(data, std::string::npos);
  b.replace(4, 4, std::string(4, '\0'));
  b.replace(data + 4, 4, std::string(4, '\0'));
  ASSERT_TRUE(core::write_file(p, b).ok());
}

// A take cut off while it recorded: two segments, its system sound, the recipe the
// capture began (latency not yet known) and a journal that knew the latency.
std::string cut_off_take(const fs::path& dir, bool sound_readable) {
  const std::string base = s(dir / "OndaraRec cortada.mp4");
  EXPECT_TRUE(make_video(s(dir / "OndaraRec cortada.part0.mp4"), 1.5, true));
  EXPECT_TRUE(make_video(s(dir / "OndaraRec cortada.part1.mp4"), 1.5, true));
  const std::string wav = wav_path(base, false);
  if (sound_readable) {
    EXPECT_TRUE(make_tone_wav(wav, 3.5, 0.5));
    drop_wav_sizes(core::u8path(wav));
  } else {
    EXPECT_TRUE(core::write_file(core::u8path(wav), "not a sound").ok());
  }
  EXPECT_TRUE(core::write_file(core::u8path(pending_mix_path(base)), serialize_mux_pendente({-1, {{wav, false, 400}}})).ok());
  fs::create_directories(dir / ".ondararec");
  EXPECT_TRUE(core::write_file(core::u8path(journal_path(base)),
                               journal_header_line({false, 30, {0, 0, 0, 0, 160, 90}}) +
                                   "[\"s\",10,1,2]\n[\"t\",3000,300]\n")
                  .ok());
  return base;
}

TEST(RecoveredSound, IsMixedInFromTheRecipeTheTakeLeft) {
  TempTree tree;
  const std::string base = cut_off_take(tree.path(), true);
  auto out = recover_orphan_job(base);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, base);
  const auto kept = probe_streams(base);
  EXPECT_TRUE(kept.video);
  ASSERT_TRUE(kept.audio) << "the recovered take has its sound";
  // A take of an older version (its journal has no spans): placed by the latency it
  // knew, 100 ms in, and never cut to the picture.
  EXPECT_NEAR(kept.audio_s, 3.6, 0.1);
  // The latency the journal knew lines the sound up, as the finish would have.
  auto log = core::read_file(core::temp_dir() / "ondararec_mux.log");
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log->rfind("SYNC: latencia_video=300ms", 0), 0u) << log->substr(0, 80);
  EXPECT_FALSE(fs::exists(core::u8path(pending_mix_path(base))));
  EXPECT_FALSE(fs::exists(core::u8path(wav_path(base, false))));
  EXPECT_TRUE(load_track_file(sidecar_path(base)).ok());
}

TEST(RecoveredSound, ThatCannotBeMixedIsLeftLooseUnderTheRecoveredName) {
  TempTree tree;
  tree.write("OndaraRec cortada.mp4", "another video, kept");
  const std::string base = cut_off_take(tree.path(), false);
  auto out = recover_orphan_job(base);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, s(tree / "OndaraRec cortada (recuperado).mp4"));
  EXPECT_FALSE(probe_streams(*out).audio);
  // "Juntar áudio" finds the recovered take's recipe and its own sound file.
  auto recipe = core::read_file(core::u8path(pending_mix_path(*out)));
  ASSERT_TRUE(recipe.ok());
  auto pending = core::json::read_text<MuxPendente>(*recipe);
  ASSERT_TRUE(pending.ok()) << pending.error();
  EXPECT_EQ(pending->video_latency_ms, 300);
  ASSERT_EQ(pending->wavs.size(), 1u);
  EXPECT_EQ(pending->wavs[0].path, wav_path(*out, false));
  EXPECT_TRUE(fs::exists(core::u8path(wav_path(*out, false))));
  EXPECT_EQ(remux_audio_job(*out).error(), remux_failure_text());
  EXPECT_FALSE(fs::exists(core::u8path(pending_mix_path(base)))) << "the other video gets no loose audio";
  EXPECT_EQ(*core::read_file(tree / "OndaraRec cortada.mp4"), "another video, kept");
}

}  // namespace
