// Whole takes on a private X server and PulseAudio server: a region recorded with a
// pause, both sound sources, pointer moves, clicks and a zoom, stopped and checked; a
// take whose program and ffmpeg were killed, rebuilt from its segments; a take sent to
// the trash.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "core/files.h"
#include "support/pulse_session.h"
#include "integration/recording/recording_session.h"
#include "recording/track_file.h"
#include "recording/track_journal.h"
#include "recording/tracker.h"
#include "support/stand_in_program.h"
#include "support/unavailable.h"
#include "take_checks.h"

using namespace testsupport;
using core::json::Json;
namespace fs = std::filesystem;

namespace {

// The trash goes into the test's own folders: GLib reads these once, before any use.
struct TrashHome {
  fs::path path = fs::temp_directory_path() / ("ondara-trash-home-" + std::to_string(getpid()));
  TrashHome() {
    fs::create_directories(path / "data");
    setenv("HOME", path.c_str(), 1);
    setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
  }
  ~TrashHome() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
const TrashHome g_trash_home;
const fs::path& g_home = g_trash_home.path;

void pause_for(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
std::string s(const fs::path& p) { return core::path_utf8(p); }


class TakeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session().ok()) ONDARA_UNAVAILABLE(session().error());
    session().mark();
  }
  void TearDown() override {
    if (session().ok()) session().end_take();
    paint_root(0);
  }
  static RecordingSession& session() { return RecordingSession::get(); }
  // Through JSON text, as a page sends it (numbers then read as the page's are).
  static Answer call(const std::string& name, const Json& args = Json::object()) {
    auto a = session().harness().call(name, core::json::dump(args));
    return a ? *a : Answer{false, Json("not found: " + name), 0};
  }

  Json start_args(const std::string& take, bool smooth, Json region, bool audio) {
    return take_start_args(take, session().monitor(), smooth, region, audio);
  }

  // A region take with a pause and both sound sources, stopped and checked whole.
  void pause_take();

  TempTree dir;
};

// Every capture's ffmpeg waits `seconds` before it starts, as on a machine so busy that a
// capture takes seconds to grab its first frame: the take's own start-up latency then
// lies seconds after its start instant, for the first segment and for the resumed one.
testsupport::StandInProgram slow_capture_start(double seconds) {
  const std::string real = find_on_path("ffmpeg").value_or("/usr/bin/ffmpeg");
  return testsupport::StandInProgram(
      "ffmpeg", "#!/bin/sh\nfor a; do [ \"$a\" = x11grab ] && sleep " + std::to_string(seconds) +
                    " && break; done\nexec '" + real + "' \"$@\"\n");
}

TEST_F(TakeE2E, ARegionTakeWithAPauseAndBothSourcesIsFinishedWhole) { pause_take(); }

// A start-up of a second (a busy machine's): the start and the resume answer before the
// capture's first frame, which is then held from the press on; sound, picture and cursor
// still agree after the pause.
TEST_F(TakeE2E, ATakeWhoseCaptureIsSlowToStartKeepsSoundPictureAndCursorTogether) {
  const auto slow = slow_capture_start(1.0);
  pause_take();
}

void TakeE2E::pause_take() {
  PulseSession pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  ASSERT_TRUE(paint_root(0));
  const std::string take = s(dir / "OndaraRec e2e.mp4");
  const Json region{{"x", 100}, {"y", 100}, {"w", 640}, {"h", 360}};
  pulse.play_tone("ondara_mic", 0.2, 20);
  XPointer pointer;
  ASSERT_TRUE(pointer.move(150, 150));

  const auto calling = std::chrono::steady_clock::now();
  auto started = call("start_recording", start_args(take, true, region, true));
  ASSERT_TRUE(started.ok) << started.error();
  const auto t0 = std::chrono::steady_clock::now();
  // The tracker's clock, read back from the take's own tracker.
  std::chrono::steady_clock::time_point tracking;
  session().with_recording([&](recording::Recording& r) {
    tracking = std::chrono::steady_clock::now() - std::chrono::milliseconds(recording::tracker_time_now(*r.tracker));
  });
  pause_for(1000);
  ASSERT_TRUE(pointer.move(300, 250));
  pause_for(100);
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(pointer.click(1));
  pause_for(150);  // the server hands the press on to the listener on its own time
  const auto zooming = std::chrono::steady_clock::now();
  auto zoom = call("mark_zoom");
  ASSERT_TRUE(zoom.ok);
  EXPECT_EQ(zoom.value["open"], true);
  EXPECT_NEAR(zoom.value["fx"].get<double>(), 200.0 / 640, 1e-9);
  EXPECT_NEAR(zoom.value["fy"].get<double>(), 150.0 / 360, 1e-9);
  auto ring = call("holo_cursor");
  EXPECT_EQ(ring.value, Json::array({200.0 / 640, 150.0 / 360}));

  const auto pausing = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("pause_recording").ok);
  EXPECT_EQ(call("mark_holo").value, (Json{{"ok", false}, {"open", false}}));
  pause_for(2000);
  ASSERT_TRUE(call("resume_recording").ok);
  // The resume answers once the next segment records: the pause the user saw.
  const double paused_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - pausing).count();
  const auto resumed = std::chrono::steady_clock::now();
  pause_for(1500);
  const auto unzooming = std::chrono::steady_clock::now();
  EXPECT_EQ(call("mark_zoom").value["open"], false);
  // The zoom's time in the take: before the pause, and after the resume from the new
  // segment's first frame, which comes before the resume's answer.
  const auto secs = [](auto d) { return std::chrono::duration<double>(d).count(); };
  const double zoom_least_s = secs(pausing - zooming) + secs(unzooming - resumed);
  const double zoom_most_s = secs(unzooming - zooming) - 2.0;
  // The moment the beep is heard the picture turns white and the pointer jumps to
  // (700, 400): the finished take must have the beep where the track has the jump.
  FlashOnSound flash(700, 400);
  ASSERT_TRUE(flash.ok());
  ASSERT_TRUE(make_tone_wav(s(dir / "beep.wav"), 0.3, 0.9, 1000));
  core::SpawnOptions beep;
  beep.program = "paplay";
  beep.args = {"-d", "ondara_sys", s(dir / "beep.wav")};
  auto player = core::spawn(beep);
  ASSERT_TRUE(player.ok());
  for (int i = 0; i < 300 && !flash.flashed(); ++i) pause_for(10);
  ASSERT_TRUE(flash.flashed());
  pause_for(1000);
  const auto stopping = std::chrono::steady_clock::now();
  const double wall_s = std::chrono::duration<double>(stopping - t0).count();

  auto stopped = call("stop_recording");
  ASSERT_TRUE(stopped.ok) << stopped.error();
  (void)(*player)->wait();
  EXPECT_TRUE(session().wait_event("capture-stopped", 1));
  for (auto& [name, payload] : session().events_since_mark()) EXPECT_NE(name, "mux-failed");

  // One video with its sound, and nothing else beside it.
  auto info = probe_streams(take);
  EXPECT_TRUE(info.video);
  EXPECT_TRUE(info.audio);
  EXPECT_NEAR(info.audio_s, info.video_s, 0.1) << "sound and picture both last the take";
  // Everything between the start's answer and the stop, but the pause, is in the take:
  // the start and the resume answer once their capture records. Before the answer the
  // capture may have run a little, and after the stop until ffmpeg read its "q"; a
  // pause of 2 s that leaked in would still show.
  const double since_call_s = std::chrono::duration<double>(stopping - calling).count();
  const double recorded_s = wall_s - paused_s;
  EXPECT_LT(info.duration_s, since_call_s - 2.0 + 1.0) << "the pause is not in the video";
  EXPECT_GT(info.duration_s, recorded_s - 0.3) << recorded_s << " s recorded, paused " << paused_s << " s";
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string n = e.path().filename().string();
    EXPECT_TRUE(n == "OndaraRec e2e.mp4" || n == ".ondararec" || n == "beep.wav") << n;
  }

  // The track: the pointer and the click in region pixels, at take time (pause left out).
  auto track = recording::load_track_file(recording::sidecar_path(take));
  ASSERT_TRUE(track.ok()) << track.error();
  EXPECT_FALSE(track->native);
  EXPECT_EQ(track->monitor.x, session().monitor().x + 100);
  EXPECT_EQ(track->monitor.w, 640u);
  ASSERT_EQ(track->clicks.size(), 1u);
  EXPECT_EQ(track->clicks[0].button, "left");
  EXPECT_EQ(track->clicks[0].x, 200);
  EXPECT_EQ(track->clicks[0].y, 150);
  // Before the pause: the time since the tracker's start.
  const double click_ms = std::chrono::duration<double, std::milli>(clicked - tracking).count();
  EXPECT_NEAR(double(track->clicks[0].t), click_ms, 250.0);
  ASSERT_EQ(track->ups.size(), 1u);
  ASSERT_EQ(track->zooms.size(), 1u);
  EXPECT_EQ(track->zooms[0].x, 200);
  const double zoom_ms = double(track->zooms[0].end - track->zooms[0].start);
  EXPECT_GT(zoom_ms, zoom_least_s * 1000.0 - 100.0);
  EXPECT_LT(zoom_ms, zoom_most_s * 1000.0 + 100.0) << "the pause is not in it";
  ASSERT_FALSE(track->samples.empty());
  EXPECT_EQ(track->samples.front().x, 50);
  EXPECT_EQ(track->samples.back().x, 600) << "the jump at the beep";
  // The take's length on its own clock, from the tracker's start (just after the
  // capture's), leaves the pause out.
  const double tracked_s = std::chrono::duration<double>(stopping - tracking).count();
  EXPECT_LT(double(track->duration_ms), (tracked_s - 2.0) * 1000.0 + 500.0);
  EXPECT_GT(double(track->duration_ms), (tracked_s - paused_s) * 1000.0 - 300.0);


  // The beep lands at the video instant of the pointer's jump (video time is tracker
  // time less startOffsetMs), within one audio period, once the watcher's own lateness in
  // jumping is taken off: on a loaded machine it hears the sound late, the take must not.
  std::optional<uint32_t> jump;
  for (const auto& smp : track->samples)
    if (smp.x == 600 && smp.y == 300) {
      jump = smp.t;
      break;
    }
  ASSERT_TRUE(jump);
  auto mono = decode_audio_mono(take);
  auto loud = first_loud_instant(mono, 0.5f);
  ASSERT_TRUE(loud);
  const double jump_video_s = (double(*jump) - double(track->start_offset_ms)) / 1000.0;
  const double late_s = flash.late_s();
  EXPECT_NEAR(*loud, jump_video_s - late_s, 0.05)
      << "beep at " << *loud << " s, pointer jump at " << jump_video_s << " s, " << late_s << " s after the sound";

  // The picture turns white where the beep is: the capture's start-up latency, measured
  // on the first segment and carried into the second, lines the video up with the sound.
  // The flash follows the sound by the watcher's audio period and shows in the next
  // grabbed frame, the second segment starts up a few tens of ms faster or slower than
  // the first, and the first runs a frame or so past the pause (more so on a loaded
  // machine of two cores): 0.4 s is allowed, still below the encoder delay (about 0.6 s a
  // segment) that a latency taken from the encoder's output would add.
  std::optional<double> white;
  for (const auto& f : frame_brightness(take))
    if (f.mean > 200) {
      white = f.t;
      break;
    }
  ASSERT_TRUE(white);
  EXPECT_NEAR(*white - late_s, *loud, 0.4) << "white picture at " << *white << " s, beep at " << *loud << " s";
  std::cerr << "beep at " << *loud << " s; jump at " << jump_video_s << " s, " << late_s
            << " s after the sound; white picture at " << *white << " s\n";
}

TEST_F(TakeE2E, ATakeCutOffByACrashIsRebuiltFromItsSegments) {
  const std::string take = s(dir / "OndaraRec cut.mp4");
  // A take still recording is no orphan, even in another process of this program.
  KilledTake killed(dir / "OndaraRec cut.mp4", std::chrono::milliseconds(3200), true, [&] {
    pause_for(1500);
    EXPECT_EQ(call("find_orphans", Json{{"dir", s(dir.path())}}).value, Json::array());
    EXPECT_EQ(call("recover_orphan", Json{{"base", take}}).error(), "Essa gravação ainda está em andamento.");
  });
  ASSERT_TRUE(killed.ok()) << killed.error();
  const double recorded_s = killed.recorded();
  ASSERT_TRUE(fs::exists(dir / "OndaraRec cut.part0.mp4"));
  ASSERT_FALSE(fs::exists(core::u8path(take)));
  // What the killed capture had written: its fragments on disk. What its encoder still
  // held at the kill is gone with it, more of it on a busy machine.
  const double on_disk_s = probe_streams(s(dir / "OndaraRec cut.part0.mp4")).duration_s;

  auto found = call("find_orphans", Json{{"dir", s(dir.path())}});
  ASSERT_TRUE(found.ok) << found.error();
  ASSERT_EQ(found.value.size(), 1u) << core::json::dump(found.value);
  EXPECT_EQ(found.value[0]["base"], take);
  EXPECT_EQ(found.value[0]["segments"], 1);

  auto rebuilt = call("recover_orphan", Json{{"base", take}});
  ASSERT_TRUE(rebuilt.ok) << rebuilt.error();
  EXPECT_EQ(rebuilt.value, take);
  EXPECT_TRUE(ffprobe_video(take).playable);
  // The cursor track is kept up to the last half second of the take...
  auto track = recording::load_track_file(recording::sidecar_path(take));
  ASSERT_TRUE(track.ok()) << track.error();
  EXPECT_FALSE(track->native);
  ASSERT_FALSE(track->samples.empty());
  EXPECT_GE(track->duration_ms, uint32_t((recorded_s - 0.5) * 1000)) << recorded_s << " s recorded";
  EXPECT_GE(track->samples.back().t, track->duration_ms - 500);
  // ...and the picture that was on disk, all of it.
  const double captured_s = (double(track->duration_ms) - double(track->start_offset_ms)) / 1000.0;
  EXPECT_GT(on_disk_s, 0.0);
  EXPECT_GE(probe_streams(take).duration_s, on_disk_s - 0.05)
      << recorded_s << " s recorded, " << captured_s << " s captured after the first frame (after "
      << track->start_offset_ms << " ms), " << on_disk_s << " s on disk";
  EXPECT_FALSE(fs::exists(core::u8path(recording::journal_path(take))));
  EXPECT_FALSE(fs::exists(dir / "OndaraRec cut.part0.mp4"));
  EXPECT_EQ(call("find_orphans", Json{{"dir", s(dir.path())}}).value, Json::array());
  EXPECT_EQ(call("recover_orphan", Json{{"base", take}}).error(), "Não achei os pedaços dessa gravação.");
}

TEST_F(TakeE2E, WhatAppearsAtTheTakesPathWhileRecordingIsNeverReplaced) {
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder" : "a file");
    TempTree here;
    const std::string take = s(here / "OndaraRec tomada.mp4");
    auto started = call("start_recording", start_args(take, true, nullptr, false));
    ASSERT_TRUE(started.ok) << started.error();
    pause_for(1500);
    if (folder) {
      fs::create_directories(here / "OndaraRec tomada.mp4" / "dentro");
    } else {
      ASSERT_TRUE(core::write_file(here / "OndaraRec tomada.mp4", "precious").ok());
      ASSERT_TRUE(core::write_file(here / "OndaraRec tomada (2).mp4", "also precious").ok());
    }
    auto stopped = call("stop_recording");
    const std::string kept = s(here / (folder ? "OndaraRec tomada (2).mp4" : "OndaraRec tomada (3).mp4"));
    EXPECT_FALSE(stopped.ok);
    EXPECT_NE(stopped.error().find(kept), std::string::npos) << stopped.error();
    EXPECT_GT(probe_streams(kept).duration_s, 0.0);
    if (folder) {
      EXPECT_TRUE(fs::is_directory(here / "OndaraRec tomada.mp4" / "dentro"));
    } else {
      auto text = [&](const char* name) {
        auto r = core::read_file(here / name);
        return r ? *r : std::string();
      };
      EXPECT_EQ(text("OndaraRec tomada.mp4"), "precious");
      EXPECT_EQ(text("OndaraRec tomada (2).mp4"), "also precious");
    }
    EXPECT_TRUE(recording::load_track_file(recording::sidecar_path(kept)).ok());
  }
}

TEST_F(TakeE2E, DeletingATakeSendsItAndItsSideFilesToTheTrash) {
  // The trash of the files' own file system: the test's home is beside them.
  const fs::path folder = g_home / "takes";
  fs::create_directories(folder / ".ondararec");
  auto write = [&](const char* name, const char* text) { ASSERT_TRUE(core::write_file(folder / name, text).ok()); };
  const std::string take = s(folder / "OndaraRec lixo.mp4");
  ASSERT_TRUE(make_video(take, 1.0, false));
  write("OndaraRec lixo.mic.wav", "x");
  write("OndaraRec lixo.mux.json", "{}");
  write(".ondararec/OndaraRec lixo.json", "{}");
  write(".ondararec/OndaraRec lixo.journal", "{}\n");
  write("OndaraRec lixo (editado).mp4", "kept");

  auto a = call("delete_video", Json{{"videoPath", take}});
  ASSERT_TRUE(a.ok) << a.error();
  for (const char* gone : {"OndaraRec lixo.mp4", "OndaraRec lixo.mic.wav", "OndaraRec lixo.mux.json",
                           ".ondararec/OndaraRec lixo.json", ".ondararec/OndaraRec lixo.journal"})
    EXPECT_FALSE(fs::exists(folder / gone)) << gone;
  EXPECT_TRUE(fs::exists(folder / "OndaraRec lixo (editado).mp4"));
  EXPECT_TRUE(fs::exists(g_home / "data" / "Trash" / "files" / "OndaraRec lixo.mp4"));

  auto again = call("delete_video", Json{{"videoPath", take}});
  EXPECT_EQ(again.error().rfind("Não consegui excluir o vídeo: ", 0), 0u) << again.error();
}

}  // namespace
