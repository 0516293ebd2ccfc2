// The recording engine against the real ffmpeg on a private X server: monitor, region
// and window takes that pause, resume and survive a killed capture, the early failure,
// the encoder fallback and the frame-rate probe.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <filesystem>
#include <signal.h>
#include <unistd.h>
#include <thread>

#include "core/files.h"
#include "support/x_session.h"
#include "recording/capture_start.h"
#include "recording/ffmpeg_encoder.h"
#include "recording/segment_join.h"
#include "recording/take_claim.h"
#include "recording_session.h"
#include "support/unavailable.h"

using namespace recording;
using core::json::Json;
using testsupport::RecordingSession;
namespace fs = std::filesystem;

namespace {

void pause_for(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool exists(const std::string& p) { return fs::exists(core::u8path(p)); }
// A finished fragment: a frame really on disk.
bool has_frames(const std::string& p) { return mp4_is_complete(core::u8path(p)); }

bool wait_until(const std::function<bool()>& done, int ms) {
  for (int i = 0; i < ms / 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class RecordingX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session().ok()) ONDARA_UNAVAILABLE(session().error());
    session().mark();
  }
  void TearDown() override {
    if (session().ok()) session().end_take();
  }
  static RecordingSession& session() { return RecordingSession::get(); }

  Json start_args(const std::string& take, Json region = nullptr, Json janela = nullptr) {
    const auto m = session().monitor();
    return Json{{"path", take},
                {"fps", 30u},
                {"monitor", Json{{"adapter", m.adapter}, {"output", m.output}, {"x", m.x}, {"y", m.y}, {"w", m.w}, {"h", m.h}}},
                {"smooth", false},
                {"region", region},
                {"janela", janela},
                {"audioMic", nullptr},
                {"audioSystem", false}};
  }
  std::string take(const std::string& name) { return core::path_utf8(dir / name); }

  testsupport::TempTree dir;
};

}  // namespace

TEST(Encoders, OneFrameTestEncodes) {
  EXPECT_TRUE(probe_encoder("libx264"));
  EXPECT_FALSE(probe_encoder("no_such_encoder"));
  const std::string chosen = H264_ENCODER();
  EXPECT_TRUE(chosen == "h264_nvenc" || chosen == "h264_qsv" || chosen == "h264_amf" || chosen == "libx264") << chosen;
}

TEST_F(RecordingX11, MonitorTakePausesAndResumesIntoNumberedSegments) {
  const std::string path = take("tela.mp4");
  EXPECT_EQ(session().call("is_recording").value, false);
  auto a = session().call("start_recording", start_args(path));
  ASSERT_TRUE(a.ok) << a.error();
  // The answer comes once the capture runs; its frames follow.
  EXPECT_TRUE(wait_until([&] { return has_frames(take("tela.part0.mp4")); }, 10000));
  EXPECT_EQ(session().call("is_recording").value, true);
  EXPECT_EQ(session().call("start_recording", start_args(path)).error(), "Já existe uma gravação em andamento.");
  session().with_recording([&](Recording& r) {
    EXPECT_EQ(r.session, REC_SESSION_SEQ.load());
    EXPECT_EQ(r.geom, session().monitor());
    EXPECT_EQ(r.fps, 30u);
    EXPECT_TRUE(r.span_begin);
  });
  pause_for(1500);
  ASSERT_TRUE(session().call("pause_recording").ok);
  ASSERT_TRUE(session().call("pause_recording").ok);
  session().with_recording([](Recording& r) {
    EXPECT_TRUE(r.paused);
    EXPECT_EQ(r.stop_threads.size(), 1u);
    EXPECT_EQ(r.spans.size(), 1u);
    EXPECT_FALSE(r.span_begin);
  });
  pause_for(700);
  auto resumed = session().call("resume_recording");
  ASSERT_TRUE(resumed.ok) << resumed.error();
  EXPECT_TRUE(session().call("resume_recording").ok);  // running: nothing to do
  EXPECT_TRUE(wait_until([&] { return has_frames(take("tela.part1.mp4")); }, 10000));
  session().with_recording([&](Recording& r) {
    EXPECT_FALSE(r.paused);
    EXPECT_EQ(r.segment_paths, (std::vector<std::string>{take("tela.part0.mp4"), take("tela.part1.mp4")}));
    // The resume did not wait for the paused capture: its stop thread ends it alone.
    EXPECT_FALSE(r.stop_threads.empty());
    ASSERT_EQ(r.segment_clocks.size(), 2u);
    EXPECT_EQ(r.segment_clocks[1].span, 1u);
    EXPECT_TRUE(r.span_begin);
  });
  pause_for(1500);
  auto segments = session().end_take();
  ASSERT_EQ(segments.size(), 2u);
  for (const auto& s : segments) {
    auto p = testsupport::ffprobe_video(s);
    EXPECT_TRUE(p.playable) << s;
    EXPECT_EQ(p.w, session().monitor().w);
    EXPECT_EQ(p.h, session().monitor().h);
  }
  EXPECT_EQ(session().call("pause_recording").error(), "Nenhuma gravação em andamento.");
  EXPECT_EQ(session().call("resume_recording").error(), "Nenhuma gravação em andamento.");
  EXPECT_EQ(session().call("is_recording").value, false);
}

// The capture a pause starts for its resume loads and then waits, before the screen or
// the segment's file is opened. Asked for with other arguments (an area that moved) it is
// not let through and ends; asked for with its own, it records at once.
TEST_F(RecordingX11, AStandbyCaptureWaitsAtItsGateUntilTheResumeLetsItThrough) {
  const auto m = session().monitor();
  const CaptureTarget whole = CaptureTarget::monitor(MonitorTarget{m.adapter, m.output, std::nullopt, m});
  const CaptureTarget moved =
      CaptureTarget::monitor(MonitorTarget{m.adapter, m.output, janelas::Region{0, 0, 320, 240}, m});
  const std::string seg = take("espera.part1.mp4");

  auto other = spawn_standby_capture(seg, 30, whole, m.w, m.h, 1, "libx264", false);
  ASSERT_TRUE(other) << "no standby capture could start";
  const pid_t other_pid = pid_t(other->spawned.child->pid());
  auto refused = open_standby_capture(std::move(other), seg, 30, moved, 320, 240, 1, "libx264", false);
  EXPECT_FALSE(refused) << "a capture of another area is not let through";
  EXPECT_TRUE(wait_until([&] { return ::kill(other_pid, 0) != 0; }, 5000)) << "the refused standby ended";

  auto sb = spawn_standby_capture(seg, 30, whole, m.w, m.h, 1, "libx264", false);
  ASSERT_TRUE(sb);
  pause_for(1500);
  auto waiting = sb->spawned.child->try_wait();
  ASSERT_TRUE(waiting && !waiting->has_value()) << "it waits at its gate";
  EXPECT_FALSE(exists(seg)) << "nothing is written before the gate opens";
  const core::Instant asked = core::clock().now();
  auto s = open_standby_capture(std::move(sb), seg, 30, whole, m.w, m.h, 1, "libx264", false);
  ASSERT_TRUE(s) << "the same capture is let through";
  EXPECT_GE(s->started, asked) << "its clock starts at the gate, not at its spawn";
  EXPECT_TRUE(wait_until([&] { return has_frames(seg); }, 15000)) << "it records once let through";
  (void)s->child->write_stdin("q");
  EXPECT_TRUE(s->child->wait_for(std::chrono::seconds(10)));
}

TEST_F(RecordingX11, ASecondStartDuringTheFirstIsRefused) {
  testsupport::InvokeHarness second;
  second.app().states().manage(std::shared_ptr<RecState>(&session().state(), [](RecState*) {}));
  std::optional<testsupport::Answer> first;
  std::thread t([&] {
    first = session().harness().call_payload("start_recording", host::Payload(start_args(take("um.mp4"))));
  });
  for (int i = 0; i < 5000 && !REC_STARTING.load(); ++i) pause_for(1);
  auto refused = second.call_payload("start_recording", host::Payload(start_args(take("dois.mp4"))));
  t.join();
  ASSERT_TRUE(first && first->ok) << first->error();
  EXPECT_EQ(refused->error(), "Já existe uma gravação começando.");
  EXPECT_FALSE(exists(take("dois.part0.mp4")));
  EXPECT_FALSE(REC_STARTING.load());
}

TEST_F(RecordingX11, RegionOfOddSizeIsRecordedEvenAndNamedWithoutExtension) {
  const std::string path = take("regiao");  // no ".mp4": the segments are still MP4
  auto a = session().call("start_recording", start_args(path, Json{{"x", 100}, {"y", 50}, {"w", 641u}, {"h", 481u}}));
  ASSERT_TRUE(a.ok) << a.error();
  session().with_recording([&](Recording& r) {
    const auto m = session().monitor();
    EXPECT_EQ(r.geom, (janelas::MonitorGeom{m.adapter, m.output, m.x + 100, m.y + 50, 640, 480}));
    EXPECT_EQ(r.segment_paths[0], path + ".part0");
  });
  pause_for(1200);
  auto segments = session().end_take();
  ASSERT_EQ(segments.size(), 1u);
  auto p = testsupport::ffprobe_video(segments[0]);
  EXPECT_TRUE(p.playable);
  EXPECT_EQ(p.w, 640u);
  EXPECT_EQ(p.h, 480u);
}

TEST_F(RecordingX11, EveryTargetPausesResumesAndSurvivesAKilledCapture) {
  testsupport::XTestClient client;
  const uint64_t win = client.open(600, 300, 320, 240, "c04020", "OndaraQueda", "Queda");
  struct Case {
    std::string name;
    Json region, janela;
    uint32_t w, h;
  };
  const auto m = session().monitor();
  const Case cases[] = {
      {"monitor", nullptr, nullptr, m.w, m.h},
      {"regiao", Json{{"x", 40}, {"y", 30}, {"w", 400u}, {"h", 300u}}, nullptr, 400, 300},
      {"janela", nullptr, Json{{"hwnd", win}, {"exe", ""}, {"classe", "OndaraQueda"}, {"titulo", "Queda"}}, 320, 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session().mark();
    auto a = session().call("start_recording", start_args(take(c.name + ".mp4"), c.region, c.janela));
    ASSERT_TRUE(a.ok) << a.error();
    pause_for(800);
    ASSERT_TRUE(session().call("pause_recording").ok);
    pause_for(300);
    auto resumed = session().call("resume_recording");
    ASSERT_TRUE(resumed.ok) << resumed.error();
    pause_for(3000);  // past the first keyframe interval, so a fragment is complete on disk

    uint32_t pid = 0;
    session().with_recording([&](Recording& r) { pid = r.ffmpeg_child->pid(); });
    ASSERT_NE(pid, 0u);
    core::SpawnOptions kill;
    kill.program = "kill";
    kill.args = {"-KILL", std::to_string(pid)};
    ASSERT_TRUE(core::run_capture(kill));
    auto reason = session().wait_event("captura-caiu", 20);
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->is_string());
    auto back = session().wait_event("captura-voltou", 20);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->is_null());
    std::vector<std::string> order;
    for (auto& [n, p] : session().events_since_mark())
      if (n != "janela-minimizada") order.push_back(n);
    EXPECT_EQ(order, (std::vector<std::string>{"captura-caiu", "captura-voltou"}));
    session().with_recording([](Recording& r) { EXPECT_FALSE(r.capture_lost); });
    pause_for(1200);

    auto segments = session().end_take();
    ASSERT_EQ(segments.size(), 3u);
    for (const auto& seg : segments) {
      auto p = testsupport::ffprobe_video(seg);
      EXPECT_TRUE(p.playable) << seg;
      EXPECT_EQ(p.w, c.w) << seg;
      EXPECT_EQ(p.h, c.h) << seg;
    }
  }
}

TEST_F(RecordingX11, EarlyFailureAnswersAndLeavesNoSegment) {
  // A name longer than the file system allows (for the take or the files it makes beside
  // itself) is said so before ffmpeg runs, not left to ffmpeg's early end.
  for (size_t n : {size_t(300), size_t(250)}) {
    const std::string path = take(std::string(n, 'x') + ".mp4");
    auto a = session().call("start_recording", start_args(path));
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.error(), recording::kNameTooLongText) << n;
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  // A folder that takes no file: ffmpeg cannot open its output and ends at once, with
  // libx264 too. The start answers once its capture runs: a death within the early-exit
  // wait is its answer; one that a busy machine delays past it is the take's error at the
  // stop. Either way no frame is left.
  const std::string path = "/proc/OndaraRec sem escrita.mp4";
  auto a = session().call("start_recording", start_args(path));
  if (a.ok) {
    auto stopped = session().call("stop_recording");
    ASSERT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.error(), "A gravação não gerou o vídeo (o ffmpeg pode ter falhado).");
  } else {
    EXPECT_EQ(a.error().rfind("Falha ao gravar o monitor: ", 0), 0u) << a.error();
    EXPECT_GT(a.error().size(), std::string("Falha ao gravar o monitor: ").size());
  }
  EXPECT_FALSE(fs::exists("/proc/OndaraRec sem escrita.part0.mp4"));
  EXPECT_EQ(session().call("is_recording").value, false);
  EXPECT_FALSE(REC_STARTING.load());

  // A take path that ffmpeg would read as something else is refused before anything runs.
  for (const std::string bad : {"relativo.mp4", "udp://127.0.0.1:9/x.mp4", "-y"}) {
    auto r = session().call("start_recording", start_args(bad));
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.error().rfind("O caminho da gravação", 0), 0u) << r.error();
  }
}

TEST_F(RecordingX11, AnAreaOffTheScreensOrAMissingFolderIsRefusedAndTheTrackHasTheCapturedSize) {
  const auto m = session().monitor();
  // Regions that no screen holds are refused at the start, before any ffmpeg.
  for (const Json& region : {Json{{"x", 5000}, {"y", 0}, {"w", 320u}, {"h", 240u}},
                             Json{{"x", 0}, {"y", 0}, {"w", 4294967295u}, {"h", 4294967295u}},
                             Json{{"x", 2147483647}, {"y", 0}, {"w", 320u}, {"h", 240u}},
                             Json{{"x", 0}, {"y", 0}, {"w", m.w + 2}, {"h", 240u}}}) {
    auto r = session().call("start_recording", start_args(take("fora.mp4"), region));
    EXPECT_EQ(r.error(), "A região escolhida não fica dentro do monitor; escolha uma área na tela.") << region.dump();
  }
  Json args = start_args(take("fora.mp4"));
  args["monitor"]["output"] = 9;
  EXPECT_EQ(session().call("start_recording", args).error(), "O monitor escolhido não está mais ligado; escolha outro.");
  // A share path on this system names a folder at the root, which is never made.
  auto share = session().call("start_recording", start_args("//servidor-ondara/share/x.mp4"));
  EXPECT_EQ(share.error().rfind("A pasta da gravação não existe: ", 0), 0u) << share.error();
  EXPECT_FALSE(fs::exists("/servidor-ondara"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(session().call("is_recording").value, false);

  // A monitor asked with a size of its own is captured at its real size, and the
  // recording's geometry (the track's) says so.
  args = start_args(take("tela.mp4"));
  args["monitor"]["w"] = 320u;
  args["monitor"]["h"] = 240u;
  auto started = session().call("start_recording", args);
  ASSERT_TRUE(started.ok) << started.error();
  session().with_recording([&](Recording& r) {
    EXPECT_EQ(r.geom, m);
    EXPECT_EQ(r.video_w, m.w);
  });
  pause_for(500);
  auto segments = session().end_take();
  ASSERT_EQ(segments.size(), 1u);
  auto p = testsupport::ffprobe_video(segments[0]);
  EXPECT_EQ(p.w, m.w);
  EXPECT_EQ(p.h, m.h);
}

TEST_F(RecordingX11, DyingHardwareEncoderFallsBackToLibx264) {
  StartRequest req;
  req.path = take("fallback.mp4");
  req.fps = 30;
  req.monitor = session().monitor();
  req.region = janelas::Region{0, 0, 320, 240};
  // No GPU here: NVENC makes ffmpeg exit at once, as a broken driver would.
  auto rec = start_capture_session_with(req, "h264_nvenc");
  ASSERT_TRUE(rec) << rec.error();
  EXPECT_EQ(rec->encoder, "libx264");
  ASSERT_TRUE(rec->ffmpeg_child);
  auto st = rec->ffmpeg_child->try_wait();
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->has_value());
  const uint32_t pid = rec->ffmpeg_child->pid();

  // Dropped without a finish, it ends its ffmpeg instead of leaving it capturing.
  rec = core::Err("dropped");
  core::SpawnOptions probe;
  probe.program = "kill";
  probe.args = {"-0", std::to_string(pid)};
  auto alive = core::run_capture(probe);
  ASSERT_TRUE(alive);
  EXPECT_FALSE(alive->status.success());
}

TEST_F(RecordingX11, PauseDuringAResumeKeepsThePauseAndOneSegmentStartsAtATime) {
  auto a = session().call("start_recording", start_args(take("corrida.mp4")));
  ASSERT_TRUE(a.ok) << a.error();
  pause_for(800);
  ASSERT_TRUE(session().call("pause_recording").ok);

  // One resume starts the segment; a second one during it and a pause after that.
  testsupport::InvokeHarness second;
  second.app().states().manage(std::shared_ptr<RecState>(&session().state(), [](RecState*) {}));
  std::optional<testsupport::Answer> first;
  std::thread t([&] { first = session().harness().call_payload("resume_recording", host::Payload(Json::object())); });
  pause_for(100);
  EXPECT_TRUE(second.call_payload("resume_recording", host::Payload(Json::object()))->ok);
  EXPECT_TRUE(second.call_payload("pause_recording", host::Payload(Json::object()))->ok);
  t.join();
  ASSERT_TRUE(first && first->ok) << first->error();
  session().with_recording([&](Recording& r) {
    EXPECT_TRUE(r.paused);
    EXPECT_EQ(r.segment_paths.size(), 1u);
    EXPECT_EQ(r.segment_starter, SegmentStarter::None);
  });
  EXPECT_FALSE(exists(take("corrida.part1.mp4")));

  ASSERT_TRUE(session().call("resume_recording").ok);
  session().with_recording([&](Recording& r) { EXPECT_EQ(r.segment_paths.size(), 2u); });
  pause_for(800);
  for (const auto& s : session().end_take()) EXPECT_TRUE(testsupport::ffprobe_video(s).playable) << s;
}

TEST_F(RecordingX11, WindowTakeIsRestoredByTheResume) {
  testsupport::XTestClient client;
  const uint64_t win = client.open(200, 150, 301, 201, "20a040", "OndaraGravada", "Gravada");
  const Json janela{{"hwnd", win}, {"exe", ""}, {"classe", "OndaraGravada"}, {"titulo", "Gravada"}};
  auto a = session().call("start_recording", start_args(take("janela.mp4"), nullptr, janela));
  ASSERT_TRUE(a.ok) << a.error();
  session().with_recording([&](Recording& r) {
    EXPECT_EQ(r.geom, (janelas::MonitorGeom{0, 0, 0, 0, 300, 200}));
    EXPECT_TRUE(r.target.is_window());
  });
  pause_for(1200);
  client.send("minimize " + std::to_string(win));
  // X unmaps a minimised window, so its grab drops; the watchdog leaves it minimised
  // and keeps the capture lost until the user's resume brings the window back.
  auto dropped = session().wait_event("captura-caiu", 10);
  ASSERT_TRUE(dropped);
  pause_for(1000);
  session().with_recording([](Recording& rec) { EXPECT_TRUE(rec.capture_lost); });
  EXPECT_FALSE(session().wait_event("captura-voltou", 0));
  ASSERT_TRUE(session().call("pause_recording").ok);
  auto r = session().call("resume_recording");
  ASSERT_TRUE(r.ok) << r.error();
  session().with_recording([](Recording& rec) {
    EXPECT_FALSE(rec.paused);
    EXPECT_FALSE(rec.capture_lost);
  });
  pause_for(1200);
  auto segments = session().end_take();
  ASSERT_GE(segments.size(), 2u);
  for (const auto& s : segments) {
    auto p = testsupport::ffprobe_video(s);
    EXPECT_TRUE(p.playable) << s;
    EXPECT_EQ(p.w, 300u);
    EXPECT_EQ(p.h, 200u);
  }
}

TEST_F(RecordingX11, FrameRateProbeAnswersItsVerdict) {
  const auto m = session().monitor();
  auto a = session().call(
      "probe_native_fps",
      Json{{"monitor", Json{{"adapter", m.adapter}, {"output", m.output}, {"x", m.x}, {"y", m.y}, {"w", m.w}, {"h", m.h}}},
           {"fps", 30u}});
  ASSERT_TRUE(a.ok) << a.error();
  std::vector<std::string> keys;
  for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "ratio", "speed", "dropped", "reason"}));
  // Frames came, and the verdict follows what was measured; how many came is the
  // machine's, which may be busy.
  const double ratio = a.value["ratio"].get<double>(), speed = a.value["speed"].get<double>();
  EXPECT_GT(ratio, 0.0);
  EXPECT_GT(speed, 0.0);
  EXPECT_EQ(a.value["ok"].get<bool>(), ratio >= 0.95 && a.value["dropped"].get<uint64_t>() == 0 && speed >= 0.9)
      << a.value.dump();
  EXPECT_FALSE(a.value["reason"].get<std::string>().empty());
  for (const auto& e : std::filesystem::directory_iterator(core::temp_dir()))  // the probe's clip is gone
    EXPECT_NE(e.path().filename().string().rfind("ondararec_fpsprobe_" + std::to_string(getpid()) + "_", 0), 0u);
}
