// What a finish leaves for a recovery, with a stand-in ffmpeg (a shell script first on
// the search path) and a disk whose free room the test tells: a take saved under a free
// name keeps its mix recipe where the recovery looks (under the name asked for) until
// its segments are joined, and a take without room to join keeps everything as it was.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/files.h"
#include "recording/audio_capture.h"
#include "recording/audio_mix.h"
#include "recording/finish.h"
#include "recording/take_files.h"
#include "recording/track_journal.h"
#include "recording/tracker_internal.h"
#include "support/mp4_boxes.h"
#include "support/stand_in_program.h"
#include "support/temp_tree.h"
#include "unit/recording/fake_audio_host.h"

namespace {

using namespace recording;
namespace fs = std::filesystem;
using W = testsupport::FakeAudio::Which;

// A segment as a capture leaves it: a header and one whole fragment.
std::string segment_bytes(size_t media) {
  using namespace testsupport::mp4;
  return ftyp_box() + box("moov", mvhd0(1000, 0)) + box("moof", box("mfhd", be32(0) + be32(1))) +
         box("mdat", std::string(media, 'm'));
}

// "ffmpeg" first on PATH while it lives: a join writes down the mix recipes present in
// `folder` as it starts (what a finish cut off then would leave), copies the first
// segment to its output and succeeds; every other run (the mix) fails.
class StandInFfmpeg {
 public:
  StandInFfmpeg(const fs::path& folder, const fs::path& first_segment)
      : ffmpeg_("ffmpeg", "#!/bin/sh\n"
                          "for a in \"$@\"; do out=\"$a\"; done\n"
                          "case \" $* \" in\n"
                          "  *\" concat \"*) ls '" + folder.string() + "' | grep 'mux.json$' > '" +
                              seen_.string() + "'; cp '" + first_segment.string() + "' \"$out\" ;;\n"
                          "  *) exit 1 ;;\n"
                          "esac\n"
                          "echo progress=end\n") {}
  // The recipes the join found, one file name a line; empty when it never ran.
  std::string seen() const {
    auto text = core::read_file(seen_);
    return text ? *text : std::string();
  }

 private:
  testsupport::TempTree dir_;
  fs::path seen_ = dir_ / "seen";
  testsupport::StandInProgram ffmpeg_;
};

class FinishNames : public ::testing::Test {
 protected:
  void SetUp() override { install_audio_host_maker([this] { return audio.make_host(); }); }
  void TearDown() override {
    install_audio_host_maker(nullptr);
    install_free_space_source(nullptr);
  }

  // A take of two segments with its system sound (its recipe begun under the name asked
  // for, as the capture does) and its cursor journal, ready to finish.
  Recording take_with_sound(const std::string& asked) {
    Recording r;
    r.output_path = asked;
    r.segment_paths = {core::path_utf8(tree.write(fs::path(segment_path(asked, 0)).filename().string(), segment_bytes(3000))),
                       core::path_utf8(tree.write(fs::path(segment_path(asked, 1)).filename().string(), segment_bytes(2000)))};
    audio.set_device(W::output, StreamConfig{2, 48000, SampleFormat::f32});
    r.audio_capture = start_audio_recorder(false, true, asked, core::clock().now());
    audio.wait_for_streams(1);
    audio.deliver(W::output, std::vector<float>(96000, 0.25f));
    // The recorder begins the recipe once the source has begun (it looks every quarter second).
    for (int i = 0; i < 400 && !fs::exists(core::u8path(pending_mix_path(asked))); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(fs::exists(core::u8path(pending_mix_path(asked))));
    r.tracker = tracker_start_unsampled({}, false);
    EXPECT_EQ(toggle_holo(*r.tracker), ToggleOutcome::opened);
    tracker_keep_journal(*r.tracker, asked, JournalHeader{true, 30, {0, 0, 0, 0, 640, 360}}, [] { return 120u; });
    tracker_flush_journal(*r.tracker);
    r.latencia_saida->store(120);
    r.geom = {0, 0, 0, 0, 640, 360};
    r.fps = 30;
    return r;
  }

  static std::vector<WavInfo> recipe_wavs(const std::string& path) {
    auto text = core::read_file(core::u8path(path));
    if (!text) return {};
    auto recipe = core::json::read_text<MuxPendente>(*text);
    return recipe ? recipe->wavs : std::vector<WavInfo>{};
  }

  testsupport::FakeAudio audio;
  testsupport::TempTree tree;
};

// Something took the take's name while it recorded: the take goes to a free name. A
// finish cut off before its join ends leaves the segments under the name asked for,
// which is the name the recovery knows the take by: the recipe must be there too.
TEST_F(FinishNames, UnderAFreeNameTheRecipeStaysWhereTheRecoveryLooksUntilTheJoin) {
  const std::string asked = core::path_utf8(tree / "OndaraRec livre.mp4");
  Recording r = take_with_sound(asked);
  StandInFfmpeg ffmpeg(tree.path(), core::u8path(r.segment_paths[0]));
  tree.write("OndaraRec livre.mp4", "another program's file");

  FinishOutcome out = finish_take(std::move(r), nullptr);
  ASSERT_TRUE(out.path);
  const std::string saved = *out.path;
  EXPECT_NE(saved, asked);
  EXPECT_EQ(core::u8path(saved).parent_path(), tree.path());
  const std::string seen = ffmpeg.seen();
  ASSERT_FALSE(seen.empty()) << "the join ran";
  EXPECT_NE(seen.find("OndaraRec livre.mux.json\n"), std::string::npos)
      << "a finish cut off during the join leaves the recovery its recipe; the join found:\n" << seen;

  // Joined, the take under the free name has the recipe (the stand-in mix failed), its
  // sound named there; nothing is left under the name of the other file.
  EXPECT_FALSE(out.sound_unoffered);
  EXPECT_FALSE(fs::exists(core::u8path(pending_mix_path(asked))));
  const auto wavs = recipe_wavs(pending_mix_path(saved));
  ASSERT_EQ(wavs.size(), 1u);
  EXPECT_EQ(wavs[0].path, wav_path(asked, false));
  EXPECT_TRUE(fs::exists(core::u8path(wavs[0].path)));
  EXPECT_EQ(*core::read_file(core::u8path(asked)), "another program's file");
}

// No room to join: the segments, the sound, its recipe and the journal stay under the
// name asked for, and the stop says so.
TEST_F(FinishNames, WithoutRoomToJoinEverythingStaysForTheRecovery) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "under a free name" : "under its own name");
    const std::string asked = core::path_utf8(tree / (taken ? "OndaraRec tomada.mp4" : "OndaraRec sem espaco.mp4"));
    Recording r = take_with_sound(asked);
    const auto segments = r.segment_paths;
    StandInFfmpeg ffmpeg(tree.path(), core::u8path(segments[0]));
    if (taken) tree.write(fs::path(asked).filename().string(), "another program's file");
    install_free_space_source([](const fs::path&) { return std::optional<uint64_t>(4096); });

    FinishOutcome out = finish_take(std::move(r), nullptr);
    EXPECT_TRUE(out.segments_left);
    EXPECT_TRUE(ffmpeg.seen().empty()) << "no join was tried";
    for (const auto& s : segments) EXPECT_TRUE(fs::exists(core::u8path(s))) << s;
    EXPECT_TRUE(out.journal_left);
    EXPECT_TRUE(fs::exists(core::u8path(journal_path(asked))));
    EXPECT_FALSE(out.sound_unoffered);
    const auto wavs = recipe_wavs(pending_mix_path(asked));
    ASSERT_EQ(wavs.size(), 1u);
    EXPECT_EQ(wavs[0].path, wav_path(asked, false));
    EXPECT_TRUE(fs::exists(core::u8path(wav_path(asked, false))));
    if (taken) {
      EXPECT_FALSE(fs::exists(core::u8path(pending_mix_path(*out.path)))) << "no recipe for a take that is not there";
      EXPECT_FALSE(fs::exists(core::u8path(*out.path)));
    }
    const auto text = finish_loss_text(out, asked);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("Não há espaço no disco para juntar os pedaços da gravação", 0), 0u) << *text;
    install_free_space_source(nullptr);
  }
}

TEST(RoomToJoin, TheSegmentsBytesAndALittleMore) {
  testsupport::TempTree tree;
  const std::string take = core::path_utf8(tree / "t.mp4");
  const std::string a = core::path_utf8(tree.write("t.part0.mp4", segment_bytes(100000)));
  const std::string b = core::path_utf8(tree.write("t.part1.mp4", segment_bytes(50000)));
  const std::string broken = core::path_utf8(tree.write("t.part2.mp4", "not a segment"));
  const uint64_t bytes = fs::file_size(a) + fs::file_size(b);
  const uint64_t needed = bytes + bytes / 50 + (uint64_t(1) << 20);
  std::optional<uint64_t> room;
  fs::path asked_about;
  install_free_space_source([&](const fs::path& folder) {
    asked_about = folder;
    return room;
  });
  room = needed;
  EXPECT_TRUE(room_to_join({a, b, broken}, take));
  EXPECT_EQ(asked_about, tree.path());
  room = needed - 1;
  EXPECT_FALSE(room_to_join({a, b, broken}, take));
  EXPECT_TRUE(room_to_join({a, broken}, take)) << "one segment becomes the take by a rename";
  room = std::nullopt;
  EXPECT_TRUE(room_to_join({a, b}, take)) << "unknown room: the join finds out";
  install_free_space_source(nullptr);
}

}  // namespace
