// Failure drills of what a take may lose without a word: a disk that fills during the
// take and stays full at the stop (what the stop says, what the library shows, the
// track rebuilt from its journal), a resume on a full disk, an export into a folder that
// cannot be written, and two copies of the program starting the same take name at once.
// Each prints its figures on a line beginning "drill ".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "core/mp4_probe.h"
#include "drill_fixture.h"
#include "drill_support.h"
#include "support/pulse_session.h"
#include "integration/recording/recording_session.h"
#include "integration/recording_finish/take_checks.h"
#include "recording/track_file.h"
#include "recording/track_journal.h"
#include "support/unavailable.h"

using namespace testsupport;
using core::json::Json;
namespace fs = std::filesystem;

namespace {

std::string s(const fs::path& p) { return core::path_utf8(p); }

class LossDrill : public DrillFixture {
 protected:
  bool heard(const std::string& event) {
    for (const auto& [name, payload] : session().events_since_mark())
      if (name == event) return true;
    return false;
  }
};

std::string quoted(const Answer& a) { return a.ok ? std::string("ok") : "\"" + a.error() + "\""; }

// The disk fills two seconds into a take with a cursor track and both sound sources and
// is still full at the stop: the stop says what was kept and what was lost (the picture,
// the sound that waits for its mix, the cursor track that waits in its journal), the
// library shows the take's real length, and once there is room the track comes back from
// the journal, as long as the picture and no longer.
TEST_F(LossDrill, ADiskFullToTheStopSaysWhatWasKeptAndLost) {
  SmallDisk disk(dir / "disco", 48);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string take = s(disk.path() / "OndaraRec cheio.mp4");
  auto started = call("start_recording", drill_start_args(take, session().monitor(), true));
  ASSERT_TRUE(started.ok) << started.error();
  const auto t0 = Clock::now();
  wait_seconds(3);
  ASSERT_TRUE(disk.fill());
  wait_seconds(2);
  const double recorded = seconds_since(t0);
  session().mark();
  auto stopped = call("stop_recording");
  const bool mux_failed = heard("mux-failed");
  const double kept = kept_seconds(disk.path(), take);
  auto listed = call("list_takes", Json{{"dir", s(disk.path())}});
  const uint64_t listed_ms =
      listed.ok && !listed.value.empty() ? listed.value[0]["durationMs"].get<uint64_t>() : uint64_t(0);
  std::error_code ec;
  const bool journal = fs::exists(core::u8path(recording::journal_path(take)), ec);
  const bool loose_sound = fs::exists(core::u8path(take.substr(0, take.size() - 4) + ".mux.json"), ec);
  std::cout << "drill disk full to the stop: recorded " << recorded << " s, kept " << kept << " s; mux-failed "
            << (mux_failed ? "sent" : "not sent") << ", sound left to mix " << (loose_sound ? "yes" : "no")
            << ", journal " << (journal ? "kept" : "gone") << ", library durationMs " << listed_ms
            << "; the stop said " << quoted(stopped) << std::endl;

  EXPECT_EQ(stopped.count, 1);
  EXPECT_GE(kept, 3.0 - 0.5) << "what was written before the disk filled stays";
  ASSERT_FALSE(stopped.ok) << "a full disk lost something: the stop says so";
  const std::string said = stopped.error();
  if (mux_failed) {
    EXPECT_NE(said.find("áudio"), std::string::npos) << "the sound's mix failed too: " << said;
  }
  if (fs::exists(core::u8path(take), ec)) {
    EXPECT_NE(said.find("guardado"), std::string::npos) << "the stop says what was kept: " << said;
    EXPECT_NEAR(double(listed_ms) / 1000.0, kept, 0.5) << "the library shows the take's real length";
  }
  if (!fs::exists(core::u8path(recording::sidecar_path(take)), ec)) {
    EXPECT_TRUE(journal) << "a track that could not be written keeps its journal";
  }

  // Room again: what the page then offers gives back the take with its track and sound.
  disk.empty_filler();
  auto found = call("find_orphans", Json{{"dir", s(disk.path())}});
  ASSERT_TRUE(found.ok) << found.error();
  if (!found.value.empty()) {
    auto rebuilt = call("recover_orphan", Json{{"base", found.value[0]["base"]}});
    EXPECT_TRUE(rebuilt.ok) << rebuilt.error();
  }
  if (fs::exists(core::u8path(take.substr(0, take.size() - 4) + ".mux.json"), ec)) {
    auto joined = call("remux_audio", Json{{"videoPath", take}});
    EXPECT_TRUE(joined.ok) << joined.error();
  }
  const auto after = probe_streams(take);
  auto track = recording::load_track_file(recording::sidecar_path(take));
  ASSERT_TRUE(track.ok()) << "the cursor track comes back";
  ASSERT_FALSE(track->samples.empty());
  const double video_s = core::probe_mp4_tracks(core::u8path(take)).value_or(core::Mp4Tracks{}).video_seconds.value_or(after.duration_s);
  const double track_end = (double(track->samples.back().t) - double(track->start_offset_ms)) / 1000.0;
  const double track_duration = (double(track->duration_ms) - double(track->start_offset_ms)) / 1000.0;
  std::cout << "drill disk full to the stop, with room again: video " << video_s << " s, sound "
            << (after.audio ? std::to_string(after.audio_s) + " s" : std::string("none")) << ", track durationMs "
            << track->duration_ms << " (" << track_duration << " s of video), last sample at " << track_end << " s"
            << std::endl;
  EXPECT_TRUE(after.audio) << "the sound comes back";
  EXPECT_GT(track->duration_ms, 0u) << "the rebuilt track's duration";
  EXPECT_NEAR(track_duration, video_s, 0.5) << "the rebuilt track is as long as the picture";
  EXPECT_LE(track_end, video_s + 0.05) << "no cursor after the picture's end";
  // The journal holds the take up to the fill (3 s after the start answered, so at least
  // 3 s of take time) less a journal write; what came after it had no room.
  EXPECT_GE(track_end, 3.0 - 0.5);
}

// A paused take whose disk fills: the resume cannot write its segment and says so in a
// sentence about the disk; with room again it resumes.
TEST_F(LossDrill, AResumeOnAFullDiskSaysTheDiskIsFull) {
  SmallDisk disk(dir / "disco", 48);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string take = s(disk.path() / "OndaraRec pausa.mp4");
  auto started = call("start_recording", drill_start_args(take, session().monitor()));
  ASSERT_TRUE(started.ok) << started.error();
  wait_seconds(2);
  ASSERT_TRUE(call("pause_recording").ok);
  ASSERT_TRUE(disk.fill());
  auto resumed = call("resume_recording");
  std::cout << "drill resume on a full disk: the resume said " << quoted(resumed) << std::endl;
  EXPECT_FALSE(resumed.ok);
  EXPECT_NE(resumed.error().find("disco"), std::string::npos) << resumed.error();
  EXPECT_EQ(resumed.error().find("Error initializing"), std::string::npos) << "ffmpeg's words are no sentence";
  disk.empty_filler();
  auto again = call("resume_recording");
  EXPECT_TRUE(again.ok) << again.error();
  wait_seconds(1);
  auto stopped = call("stop_recording");
  EXPECT_TRUE(stopped.ok) << stopped.error();
}

// An export beside a take whose folder is read-only says that the folder cannot be
// written, not that ffmpeg failed for no known reason.
TEST_F(LossDrill, AnExportIntoAReadOnlyFolderSaysSo) {
  SmallDisk disk(dir / "disco", 96);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string take = s(disk.path() / "OndaraRec so leitura.mp4");
  auto started = call("start_recording", drill_start_args(take, session().monitor(), true));
  ASSERT_TRUE(started.ok) << started.error();
  wait_seconds(2);
  auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped.ok) << stopped.error();
  ASSERT_TRUE(disk.read_only(true));
  auto exported = call("export_video", Json{{"videoPath", take}, {"style", Json::object()}});
  ASSERT_TRUE(disk.read_only(false));
  std::cout << "drill export into a read-only folder: the export said " << quoted(exported) << std::endl;
  ASSERT_FALSE(exported.ok);
  EXPECT_NE(exported.error().find("não pode ser gravada"), std::string::npos) << exported.error();
  EXPECT_EQ(exported.error().find("erro desconhecido"), std::string::npos) << exported.error();
}

// Two copies of the program start a take of the same name at once: one records it, the
// other is refused with a sentence; the take is one whole recording.
TEST_F(LossDrill, TwoStartsOfOneNameFromTwoProcesses) {
  const std::string take = s(dir / "OndaraRec dois.mp4");
  const Json args = drill_start_args(take, session().monitor());
  DriverTake a, b;
  std::thread first([&] { a = driver_take(take, args, std::chrono::milliseconds(3000)); });
  std::thread second([&] { b = driver_take(take + ".b", args, std::chrono::milliseconds(3000)); });
  first.join();
  second.join();
  const auto kept = probe_streams(take);
  std::cout << "drill two starts of one name: first " << (a.started ? "started" : "refused") << ", second "
            << (b.started ? "started" : "refused") << "; stops " << (a.stopped ? "ok" : "refused") << " and "
            << (b.stopped ? "ok" : "refused") << "; the take holds " << kept.duration_s << " s with "
            << (kept.video ? "video" : "no video") << std::endl;
  EXPECT_NE(a.started, b.started) << a.output << "\n" << b.output;
  const std::string& refused = a.started ? b.output : a.output;
  EXPECT_NE(refused.find("já está gravando com esse nome"), std::string::npos) << refused;
  EXPECT_TRUE(kept.video);
  EXPECT_GE(kept.duration_s, 2.0);
  EXPECT_TRUE(a.stopped || b.stopped);
}

}  // namespace
