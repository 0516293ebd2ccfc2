// Failure drills on a private X server and PulseAudio server: a take is cut short by a
// kill, a full disk, its folder vanishing or turning read-only, ffmpeg missing or hung,
// and a long take is paused and dropped many times. Each drill prints what the take
// kept against what was recorded, in seconds, and checks what it should keep; that every
// command answered once, with a sentence when it refused, and that the program records
// again afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/files.h"
#include "core/process.h"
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

class Drill : public DrillFixture {
 protected:
  Json start_args(const std::string& take) const { return drill_start_args(take, session().monitor()); }

  // Starts a take and gives the moment it started.
  Clock::time_point start(const std::string& take) {
    auto a = call("start_recording", start_args(take));
    EXPECT_TRUE(a.ok) << a.error();
    return Clock::now();
  }
  uint32_t ffmpeg_pid() {
    uint32_t pid = 0;
    session().with_recording([&](recording::Recording& r) {
      if (r.ffmpeg_child) pid = r.ffmpeg_child->pid();
    });
    return pid;
  }
};

TEST_F(Drill, TheProgramAndItsCaptureKilledMidTakeAreRecovered) {
  const fs::path take = dir / "programa morto.mp4";
  // The drawn-cursor kind: only it has a cursor track to keep.
  KilledTake killed(take, std::chrono::seconds(6), true);
  ASSERT_TRUE(killed.ok()) << killed.error();
  auto found = call("find_orphans", Json{{"dir", s(dir.path())}});
  ASSERT_TRUE(found.ok) << found.error();
  ASSERT_EQ(found.value.size(), 1u) << core::json::dump(found.value);
  auto rebuilt = call("recover_orphan", Json{{"base", found.value[0]["base"]}});
  EXPECT_EQ(rebuilt.count, 1);
  if (!rebuilt.ok) {
    EXPECT_FALSE(rebuilt.error().empty());
  }
  const double kept = kept_seconds(dir.path(), s(take));
  report("program and ffmpeg killed mid-take", killed.recorded(), kept);
  EXPECT_GT(kept, 0.0);
  EXPECT_TRUE(rebuilt.ok) << "a killed take is rebuilt";
  auto track = recording::load_track_file(recording::sidecar_path(s(take)));
  EXPECT_GE(kept, killed.recorded() - 0.5) << "a killed take keeps all but half a second";
  EXPECT_TRUE(track.ok() && !track->samples.empty()) << "a killed take keeps its cursor track";
}

// kill -9 of the program alone: its capture must not record on without it (into the
// file that recovery then renames), and the rebuilt take holds what was recorded.
TEST_F(Drill, TheCaptureEndsWithAKilledProgram) {
  const fs::path take = dir / "so o programa morto.mp4";
  KilledTake killed(take, std::chrono::seconds(6), true, {}, false);
  ASSERT_TRUE(killed.ok()) << killed.error();
  const auto lived = killed.capture_lived();
  std::cout << "drill program killed alone: its ffmpeg "
            << (lived ? "ended " + std::to_string(*lived).substr(0, 4) + " s after it" : std::string("still ran 5 s after it"))
            << std::endl;
  auto found = call("find_orphans", Json{{"dir", s(dir.path())}});
  ASSERT_TRUE(found.ok) << found.error();
  ASSERT_EQ(found.value.size(), 1u) << core::json::dump(found.value);
  auto rebuilt = call("recover_orphan", Json{{"base", found.value[0]["base"]}});
  EXPECT_TRUE(rebuilt.ok) << rebuilt.error();
  const double kept = kept_seconds(dir.path(), s(take));
  report("program killed alone mid-take", killed.recorded(), kept);
  EXPECT_TRUE(lived && *lived < 2.0) << "the capture ffmpeg outlived the program";
  EXPECT_GE(kept, killed.recorded() - 0.5) << "a killed take keeps all but half a second";
  // The picture grabbed before the start's answer is kept too, more of it on a busy
  // machine, and the capture may grab on until it has ended (within the bound above):
  // what no capture of this take can exceed is the time from the start being asked for
  // to the capture's end.
  EXPECT_LE(kept, killed.since_asked() + lived.value_or(0.0) + 0.5)
      << "the capture recorded on after the program died";
}

// The program dies while it finishes a take with sound: once the capture has stopped
// (before or during the join), and while the sound is being mixed. What the page then
// offers (the recovery card, or "Juntar áudio" for a take with loose audio) gives back
// the take with its sound, as long as its picture.
TEST_F(Drill, ATakeKilledWhileFinishingIsRecoveredWithItsSound) {
  for (const auto at : {FinishMoment::capture_stopped, FinishMoment::mixing}) {
    const std::string moment = at == FinishMoment::mixing ? "while mixing" : "once the capture stopped";
    SCOPED_TRACE(moment);
    TempTree here;
    const fs::path take = here / "OndaraRec fim morto.mp4";
    TakeKilledWhileFinishing killed(take, std::chrono::seconds(5), at);
    ASSERT_TRUE(killed.ok()) << killed.error();
    auto found = call("find_orphans", Json{{"dir", s(here.path())}});
    ASSERT_TRUE(found.ok) << found.error();
    std::string how = "nothing offered";
    if (!found.value.empty()) {
      how = "recovered";
      auto rebuilt = call("recover_orphan", Json{{"base", found.value[0]["base"]}});
      ASSERT_TRUE(rebuilt.ok) << rebuilt.error();
      EXPECT_EQ(rebuilt.value, s(take));
    } else {
      auto listed = call("list_takes", Json{{"dir", s(here.path())}});
      ASSERT_TRUE(listed.ok && listed.value.size() == 1) << core::json::dump(listed.value);
      if (listed.value[0]["hasLooseAudio"].get<bool>()) {
        how = "sound joined";
        auto joined = call("remux_audio", Json{{"videoPath", s(take)}});
        EXPECT_TRUE(joined.ok) << joined.error();
      }
    }
    const auto kept = probe_streams(s(take));
    std::ostringstream o;
    o.precision(2);
    o << std::fixed << "drill killed " << moment << " (" << how << "): recorded " << killed.recorded() << " s, kept "
      << kept.video_s << " s of video and " << kept.audio_s << " s of sound";
    std::cout << o.str() << std::endl;
    EXPECT_TRUE(kept.video);
    EXPECT_TRUE(kept.audio) << "the take's sound is given back";
    EXPECT_GE(kept.video_s, killed.recorded() - 1.5);
    EXPECT_NEAR(kept.audio_s, kept.video_s, 0.2) << "the sound runs as long as the picture";
    EXPECT_FALSE(fs::exists(here / "OndaraRec fim morto.sys.wav"));
    EXPECT_FALSE(fs::exists(here / "OndaraRec fim morto.mic.wav"));
  }
}

TEST_F(Drill, TheCaptureKilledMidTakeIsRestartedAndTheTakeGoesOn) {
  const std::string take = s(dir / "ffmpeg morto.mp4");
  const auto t0 = start(take);
  wait_seconds(3);
  const uint32_t pid = ffmpeg_pid();
  ASSERT_GT(pid, 0u);
  ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
  const auto killed = Clock::now();
  ASSERT_TRUE(session().wait_event("captura-voltou", 20)) << "no restart after the capture dropped";
  const double gap = seconds_since(killed);
  wait_seconds(3);
  const double recorded = seconds_since(t0);
  auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped.ok) << stopped.error();
  const auto kept = probe_streams(take);
  report("ffmpeg killed mid-take (capture back after " + std::to_string(gap).substr(0, 4) + " s)", recorded,
         kept.duration_s);
  EXPECT_TRUE(kept.video && kept.audio);
  EXPECT_GT(kept.duration_s, 0.0);
  // The moments without a capture are gone; of the rest, at most the unfinished
  // fragment of the killed segment.
  EXPECT_GE(kept.duration_s, recorded - gap - 0.5)
      << "a killed capture loses at most half a second besides its restart";
}

TEST_F(Drill, ADiskThatFillsUpMidTakeKeepsWhatWasWritten) {
  SmallDisk disk(dir / "disco", 64);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string take = s(disk.path() / "disco cheio.mp4");
  const auto t0 = start(take);
  wait_seconds(3);
  ASSERT_TRUE(disk.fill());
  wait_seconds(2);
  const double recorded = seconds_since(t0);
  auto stopped = call("stop_recording");
  const double kept = kept_seconds(disk.path(), take);
  report("disk full mid-take", recorded, kept);
  if (!stopped.ok) {
    EXPECT_FALSE(stopped.error().empty());
  }
  // What was written before the disk filled stays, as the take or as its segments.
  EXPECT_GT(kept, 0.0);
  EXPECT_GE(kept, 3.0 - 0.5) << "a full disk costs at most half a second of what was written before";
  // Room again: the program records as before.
  disk.empty_filler();
  const std::string next = s(disk.path() / "depois.mp4");
  start(next);
  wait_seconds(2);
  auto again = call("stop_recording");
  EXPECT_TRUE(again.ok) << again.error();
  EXPECT_GT(probe_streams(next).duration_s, 0.0);
}

// The disk fills, room comes back (the capture restarts), and it fills again before the
// stop, as on a disk that other programs write to: every second that reached the disk is
// kept, the track that no longer fits keeps its journal, and the stop says what was lost.
TEST_F(Drill, ADiskFullAtTheStopKeepsEverySecondAndTheCursorJournal) {
  SmallDisk disk(dir / "disco", 96);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string take = s(disk.path() / "cheio no fim.mp4");
  auto started = call("start_recording", drill_start_args(take, session().monitor(), true));
  ASSERT_TRUE(started.ok) << started.error();
  const auto t0 = Clock::now();
  wait_seconds(3);
  ASSERT_TRUE(disk.fill());
  const auto full = Clock::now();
  wait_seconds(3);
  const double without_room = seconds_since(full);
  session().mark();
  disk.empty_filler();
  const auto room = Clock::now();
  ASSERT_TRUE(session().wait_event("captura-voltou", 20)) << "the capture came back once there was room";
  const double back_after = seconds_since(room);
  const auto back = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(int(1000 * std::max(2.0, 5.0 - back_after))));
  // Full again until the stop has answered: whatever the program frees on the way (a
  // failed restart's file, a cut fragment) is taken back at once, so the track file
  // cannot be written.
  const auto full_again = Clock::now();
  ASSERT_TRUE(disk.fill());
  const double with_room = seconds_since(back);
  std::atomic<bool> stopping{true};
  std::thread keep_full([&] {
    while (stopping.load()) {
      (void)disk.fill();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  wait_seconds(1);
  const double recorded = seconds_since(t0);
  const double full_at_stop = seconds_since(full_again);
  auto stopped = call("stop_recording");
  stopping = false;
  keep_full.join();
  const double kept = kept_seconds(disk.path(), take);
  std::error_code ec;
  const std::string track = recording::sidecar_path(take);
  const bool has_journal = fs::exists(core::u8path(recording::journal_path(take)), ec);
  std::ostringstream figures;
  figures << "drill disk full at the stop: stop answered " << (stopped.ok ? "ok" : "\"" + stopped.error() + "\"")
          << ", track file " << (fs::exists(core::u8path(track), ec) ? std::to_string(fs::file_size(core::u8path(track), ec)) + " bytes" : "missing")
          << ", journal " << (has_journal ? "kept" : "gone");
  std::cout << figures.str() << std::endl;
  report("disk full twice, the second time at the stop (" + std::to_string(without_room).substr(0, 4) +
             " s without room, capture back after " + std::to_string(back_after).substr(0, 4) + " s)",
         recorded, kept);
  // Every second that had room is kept: the first three, and those from the capture's
  // return to the second fill; each fill costs at most the fragment being written. (A
  // restarted segment begins with its start pad, so the take may hold more.)
  const double had_room = 3.0 + with_room;
  std::cout << "drill disk full twice: " << had_room << " s had room, " << kept << " s kept" << std::endl;
  EXPECT_GE(kept, had_room - 1.0) << "what reached the disk is kept";
  EXPECT_EQ(stopped.count, 1);
  // The disk was full for the whole stop: the track could not be written.
  ASSERT_FALSE(recording::load_track_file(track).ok()) << "the drill meant the track to be unwritable";
  EXPECT_TRUE(has_journal) << "a track that could not be written keeps its journal";
  EXPECT_FALSE(fs::exists(core::u8path(track), ec)) << "no empty or partial track file hides the journal";
  ASSERT_FALSE(stopped.ok) << "the stop says what was lost";
  // In a sentence: the segments left for a recovery (which rebuilds the track from the
  // journal), or the cursor track that waits in its journal for room.
  const bool segments_left = !fs::exists(core::u8path(take), ec);
  EXPECT_NE(stopped.error().find(segments_left ? "Não há espaço no disco para juntar os pedaços"
                                               : "Não consegui salvar o rastro do cursor"),
            std::string::npos)
      << stopped.error();
  // Room again: the recovery gives back the take whole, with its cursor track and sound.
  disk.empty_filler();
  auto found = call("find_orphans", Json{{"dir", s(disk.path())}});
  ASSERT_TRUE(found.ok) << found.error();
  if (!found.value.empty()) {
    auto rebuilt = call("recover_orphan", Json{{"base", found.value[0]["base"]}});
    EXPECT_TRUE(rebuilt.ok) << rebuilt.error();
  }
  const auto after = probe_streams(take);
  report("disk full twice, after the recovery (the take alone)", recorded, after.duration_s);
  EXPECT_GE(after.duration_s, kept - 0.5) << "the recovered take holds every second kept";
  EXPECT_TRUE(after.audio) << "and its sound";
  auto rebuilt = recording::load_track_file(recording::sidecar_path(take));
  ASSERT_TRUE(rebuilt.ok() && !rebuilt->samples.empty()) << "and its cursor track";
  // Video time: the tracker's clock stops too while the capture is lost.
  const double track_end = (double(rebuilt->samples.back().t) - double(rebuilt->start_offset_ms)) / 1000.0;
  std::cout << "drill disk full twice: cursor track kept to " << track_end << " s of the take's " << after.duration_s
            << " s" << std::endl;
  // The journal takes up again once there is room: its track runs to the second fill, a
  // journal write (250 ms) and a margin before the take's end; what came after the disk
  // filled for good has nowhere to go.
  EXPECT_GE(track_end, after.duration_s - full_at_stop - 0.5);
  EXPECT_LE(track_end, after.duration_s + 0.05);
}

TEST_F(Drill, TheTakeFolderRemovedWhileRecording) {
  const fs::path folder = dir / "some";
  fs::create_directories(folder);
  const std::string take = s(folder / "sumiu.mp4");
  const auto t0 = start(take);
  wait_seconds(3);
  fs::remove_all(folder);
  wait_seconds(2);
  const double recorded = seconds_since(t0);
  auto stopped = call("stop_recording");
  // Nothing can be kept in a folder that is gone; the page hears so in a sentence, and
  // the program records again.
  report("folder removed while recording", recorded, kept_seconds(folder, take));
  EXPECT_FALSE(stopped.ok);
  EXPECT_FALSE(stopped.error().empty());
  EXPECT_FALSE(call("is_recording").value.get<bool>());
  const std::string next = s(dir / "depois.mp4");
  start(next);
  wait_seconds(2);
  EXPECT_TRUE(call("stop_recording").ok);
  const double next_kept = probe_streams(next).duration_s;
  report("the take after it", 2.0, next_kept);
  EXPECT_GT(next_kept, 0.0);
  EXPECT_GE(next_kept, 1.5) << "the take after a removed folder keeps its seconds";
}

TEST_F(Drill, TheTakeFolderMadeReadOnlyWhileRecordingKeepsItsSegments) {
  SmallDisk disk(dir / "disco", 256);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string take = s(disk.path() / "so leitura.mp4");
  const auto t0 = start(take);
  wait_seconds(3);
  ASSERT_TRUE(disk.read_only(true));
  wait_seconds(2);
  const double recorded = seconds_since(t0);
  auto stopped = call("stop_recording");
  if (!stopped.ok) {
    EXPECT_FALSE(stopped.error().empty());
  }
  ASSERT_TRUE(disk.read_only(false));
  const double kept = kept_seconds(disk.path(), take);
  report("folder read-only while recording", recorded, kept);
  // The segments were open before the folder turned read-only and hold what was
  // recorded until then at least.
  EXPECT_GT(kept, 0.0);
  EXPECT_GE(kept, 3.0 - 0.5) << "a read-only folder costs at most half a second of what was written before";
}

TEST_F(Drill, TheTakeFolderRemovedOrMadeReadOnlyWhileFinishing) {
  for (const bool remove : {true, false}) {
    SCOPED_TRACE(remove ? "removed" : "read-only");
    SmallDisk disk(dir / (remove ? "rm" : "ro"), 256);
    ASSERT_TRUE(disk.ok()) << disk.error();
    const fs::path folder = disk.path() / "takes";
    fs::create_directories(folder);
    const std::string take = s(folder / "fim.mp4");
    const auto t0 = start(take);
    wait_seconds(3);
    const double recorded = seconds_since(t0);
    Answer stopped;
    std::thread stopper([&] { stopped = call("stop_recording"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    if (remove)
      fs::remove_all(folder);
    else
      ASSERT_TRUE(disk.read_only(true));
    stopper.join();
    if (!remove) {
      ASSERT_TRUE(disk.read_only(false));
    }
    report(remove ? "folder removed while finishing" : "folder read-only while finishing", recorded,
           kept_seconds(folder, take));
    EXPECT_EQ(stopped.count, 1);
    if (!stopped.ok) {
    EXPECT_FALSE(stopped.error().empty());
  }
    EXPECT_FALSE(call("is_recording").value.get<bool>());
  }
}

TEST_F(Drill, FfmpegMissingOrHungIsAnErrorNotAWait) {
  DriverRun missing(session().monitor(), dir / "sem", FakeFfmpeg::Missing);
  report_answer("ffmpeg missing", missing);
  ASSERT_TRUE(missing.finished()) << missing.output();
  EXPECT_TRUE(missing.start_refused()) << missing.output();
  EXPECT_FALSE(fs::exists(dir / "sem" / "take.mp4"));

  // A hung ffmpeg writes no frame: the start gives up on it within its bound and says
  // so, leaving nothing.
  DriverRun hung(session().monitor(), dir / "preso", FakeFfmpeg::Hung);
  report_answer("ffmpeg hung", hung);
  EXPECT_GT(hung.start_answer_s(), 0.0) << "start_recording never answered: " << hung.output();
  EXPECT_TRUE(hung.finished()) << "a hung ffmpeg must not hang the finish: " << hung.output();
  EXPECT_TRUE(hung.refused()) << "a hung ffmpeg ends the take's finish with a sentence: " << hung.output();
  // Each question to a hung ffmpeg has its limit, and only the first is asked.
  EXPECT_LT(hung.start_answer_s(), 60.0) << hung.output();
  EXPECT_FALSE(fs::exists(dir / "preso" / "take.mp4"));
}

// A machine so busy that the mix takes longer than the take itself: as long as ffmpeg
// reports progress it is left to finish, and the take keeps its sound.
TEST_F(Drill, ASlowMixThatKeepsProgressingIsNotCut) {
  const fs::path folder = dir / "lenta";
  constexpr int kRecordMs = 36000;
  DriverRun run(session().monitor(), folder, FakeFfmpeg::SlowMix, kRecordMs);
  ASSERT_TRUE(run.finished()) << run.output();
  const std::string take = s(folder / "take.mp4");
  const auto kept = probe_streams(take);
  const double mix_s = run.mix_started_s() ? run.total_s() - *run.mix_started_s() : 0;
  auto size = core::file_size(core::u8path(take));
  report("slow mix (" + std::to_string(mix_s).substr(0, 4) + " s from its start to the stop's answer; the old fixed limit " +
             std::to_string(30 + (size ? *size : 0) / (5u << 20)) + " s)",
         kRecordMs / 1000.0, kept.duration_s);
  ASSERT_TRUE(run.mix_started_s()) << run.output();
  EXPECT_FALSE(run.refused()) << run.output();
  EXPECT_FALSE(run.mux_failed()) << "the slow mix was cut: " << run.output();
  EXPECT_TRUE(kept.video && kept.audio) << "the take lost its sound";
  EXPECT_FALSE(fs::exists(folder / "take.mux.json"));
  EXPECT_GE(kept.duration_s, kRecordMs / 1000.0 - 1.0);
}

// Ten minutes with twenty pauses and a capture drop: memory, threads and descriptors
// end where they were after the first minute, give or take a little. ONDARA_SOAK_SECONDS
// shortens it (CI runs a short form; the full ten minutes is scripts/soak).
static int soak_seconds() {
  const char* v = std::getenv("ONDARA_SOAK_SECONDS");
  const int n = v ? std::atoi(v) : 0;
  return n >= 120 ? n : 600;
}

TEST_F(Drill, SoakTenMinutesWithTwentyPausesAndADrop) {
  const int total = soak_seconds();
  // Twenty pauses of 3 s spread over what follows the first 30 s, the last ending 20 s
  // or more before the end: a new segment's readers take up to 12 s to end by themselves.
  const int interval = total >= 600 ? 20 : std::max(2, (total - 50) / 20 - 3);
  const std::string take = s(dir / "longa.mp4");
  // The recorded spans, from the instants each start, pause, resume and stop was asked.
  double recorded = 0;
  auto begun = Clock::now();
  // The drawn-cursor kind, whose track is checked at the end.
  auto started = call("start_recording", drill_start_args(take, session().monitor(), true));
  ASSERT_TRUE(started.ok) << started.error();
  const auto t0 = begun;
  wait_seconds(30);
  const auto first = ProcessFigures::now();
  double without_capture = 0;
  for (int i = 0; i < 20; ++i) {
    wait_seconds(interval);
    if (i == 10) {
      const uint32_t pid = ffmpeg_pid();
      ASSERT_GT(pid, 0u);
      session().mark();
      const auto killed = Clock::now();
      ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
      // The time without a capture stays in the take, its picture held.
      while (!session().wait_event("captura-voltou", 0) && seconds_since(killed) < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      without_capture = seconds_since(killed);
      std::this_thread::sleep_until(killed + std::chrono::seconds(5));
    }
    auto asked = Clock::now();
    auto paused_now = call("pause_recording");
    ASSERT_TRUE(paused_now.ok) << "pause " << i << ": " << paused_now.error();
    recorded += std::chrono::duration<double>(asked - begun).count();
    std::this_thread::sleep_until(asked + std::chrono::seconds(3));
    begun = Clock::now();
    auto resumed = call("resume_recording");
    ASSERT_TRUE(resumed.ok) << "resume " << i << ": " << resumed.error();
  }
  // A busy machine's slow resumes eat into the schedule: the last segment's readers still
  // get their 20 s to end, so the figures count only what stays.
  wait_seconds(std::max(20, total - seconds_since(t0) > 0 ? int(total - seconds_since(t0)) : 0));
  const auto last = ProcessFigures::now();
  recorded += seconds_since(begun);
  auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped.ok) << stopped.error();
  const auto kept = probe_streams(take);
  report("soak of " + std::to_string(total) + " s, 20 pauses, 1 drop", recorded, kept.duration_s);
  std::cout << "soak figures after 30 s: " << first.text() << "; at the end: " << last.text() << std::endl;
  EXPECT_LE(last.threads, first.threads + 2);
  EXPECT_LE(last.descriptors, first.descriptors + 4);
  EXPECT_LE(last.rss_kb, first.rss_kb + 64 * 1024);
  auto track = recording::load_track_file(recording::sidecar_path(take));
  ASSERT_TRUE(track) << track.error();
  EXPECT_FALSE(track->samples.empty());
  // Every stream lasts the recorded spans, within 0.1 s and a frame for each of the 22
  // segments.
  const double expected = recorded;
  const double allowed = 0.1 + 22.0 / 30.0;
  const double cursor = (double(track->duration_ms) - double(track->start_offset_ms)) / 1000.0;
  std::cout << "drill soak lengths: recorded " << recorded << " s, " << without_capture
            << " s of it without a capture (the drop to its return); picture " << kept.video_s << " s, sound " << kept.audio_s
            << " s, cursor " << cursor << " s (allowed " << expected << " +- " << allowed << " s)" << std::endl;
  EXPECT_NEAR(kept.video_s, expected, allowed) << "the soak's picture lasts what was recorded";
  EXPECT_NEAR(kept.audio_s, expected, allowed) << "the soak's sound lasts what was recorded";
  EXPECT_NEAR(cursor, expected, allowed) << "the soak's cursor track lasts what was recorded";
}

}  // namespace
