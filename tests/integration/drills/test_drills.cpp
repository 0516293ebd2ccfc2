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

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/files.h"
#include "core/process.h"
#include "drill_support.h"
#include "integration/recording/pulse_session.h"
#include "integration/recording/recording_session.h"
#include "integration/recording_finish/take_checks.h"
#include "recording/track_file.h"
#include "support/unavailable.h"

using namespace testsupport;
using core::json::Json;
namespace fs = std::filesystem;

namespace {

std::string s(const fs::path& p) { return core::path_utf8(p); }

class Drill : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session().ok()) ONDARA_UNAVAILABLE(session().error());
    if (!pulse().ok()) ONDARA_UNAVAILABLE(pulse().error());
    session().mark();
  }
  void TearDown() override {
    if (session().ok()) session().end_take();
  }
  static RecordingSession& session() { return RecordingSession::get(); }
  static PulseSession& pulse() {
    // Both sources open on its null sinks; silence is recorded like any sound.
    static PulseSession* p = new PulseSession();
    return *p;
  }
  static Answer call(const std::string& name, const Json& args = Json::object()) {
    return session().call(name, args);
  }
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

  TempTree dir;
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

  // A hung ffmpeg answers no question: the start goes on without it, and the stop ends
  // it and says that nothing was recorded.
  DriverRun hung(session().monitor(), dir / "preso", FakeFfmpeg::Hung);
  report_answer("ffmpeg hung", hung);
  EXPECT_GT(hung.start_answer_s(), 0.0) << "start_recording never answered: " << hung.output();
  EXPECT_TRUE(hung.finished()) << "a hung ffmpeg must not hang the finish: " << hung.output();
  EXPECT_TRUE(hung.refused()) << "a hung ffmpeg ends the take's finish with a sentence: " << hung.output();
  // Each question to a hung ffmpeg has its limit, and only the first is asked.
  EXPECT_LT(hung.start_answer_s(), 60.0) << hung.output();
  EXPECT_FALSE(fs::exists(dir / "preso" / "take.mp4"));
}

// Ten minutes with twenty pauses and a capture drop: memory, threads and descriptors
// end where they were after the first minute, give or take a little.
TEST_F(Drill, SoakTenMinutesWithTwentyPausesAndADrop) {
  const std::string take = s(dir / "longa.mp4");
  // The drawn-cursor kind, whose track is checked at the end.
  auto started = call("start_recording", drill_start_args(take, session().monitor(), true));
  ASSERT_TRUE(started.ok) << started.error();
  const auto t0 = Clock::now();
  wait_seconds(30);
  const auto first = ProcessFigures::now();
  double paused = 0;
  for (int i = 0; i < 20; ++i) {
    wait_seconds(20);
    if (i == 10) {
      const uint32_t pid = ffmpeg_pid();
      ASSERT_GT(pid, 0u);
      ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
      wait_seconds(5);
    }
    ASSERT_TRUE(call("pause_recording").ok);
    const auto p0 = Clock::now();
    wait_seconds(3);
    ASSERT_TRUE(call("resume_recording").ok);
    paused += seconds_since(p0);
  }
  wait_seconds(600 - seconds_since(t0) > 0 ? int(600 - seconds_since(t0)) : 0);
  const auto last = ProcessFigures::now();
  const double recorded = seconds_since(t0) - paused;
  auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped.ok) << stopped.error();
  const auto kept = probe_streams(take);
  report("soak of 10 min, 20 pauses, 1 drop", recorded, kept.duration_s);
  std::cout << "soak figures after 30 s: " << first.text() << "; at the end: " << last.text() << std::endl;
  EXPECT_LE(last.threads, first.threads + 2);
  EXPECT_LE(last.descriptors, first.descriptors + 4);
  EXPECT_LE(last.rss_kb, first.rss_kb + 64 * 1024);
  EXPECT_GT(kept.duration_s, 0.0);
  EXPECT_GE(kept.duration_s, recorded - 10) << "the soak keeps all but its capture drop";
  auto track = recording::load_track_file(recording::sidecar_path(take));
  ASSERT_TRUE(track) << track.error();
  EXPECT_FALSE(track->samples.empty());
}

}  // namespace
