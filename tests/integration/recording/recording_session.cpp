#include "recording_session.h"

// gtest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "support/x_session.h"
#include "janelas/monitors.h"
#include "recording/audio_capture.h"
#include "recording/capture_start.h"
#include "recording/take_claim.h"
#include "recording/tracker.h"

namespace testsupport {

using core::json::Json;

Probed ffprobe_video(const std::string& path) {
  core::SpawnOptions o;
  o.program = "ffprobe";
  o.args = {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
            "stream=width,height,nb_read_frames", "-of", "json", path};
  Probed p;
  auto r = core::run_capture(o);
  if (!r || !r->status.success()) return p;
  auto j = core::json::parse_payload(r->out);
  if (!j || !j->contains("streams") || (*j)["streams"].empty()) return p;
  const Json& s = (*j)["streams"][0];
  p.w = s.value("width", 0u);
  p.h = s.value("height", 0u);
  p.frames = std::stoull(s.value("nb_read_frames", std::string("0")));
  p.playable = p.frames > 0;
  return p;
}

namespace {

RecordingSession* g_session = nullptr;

// The run's verdict, taken before the X server ends: 1 until then.
std::atomic<int> g_exit_status{1};

// Connections that the code under test keeps for the life of the process (the click
// listener's) meet the server's end at exit, and Xlib then ends the process with status 1
// from their thread. By then every test has run, so such an ending reports the run's own
// verdict instead: as it was taken, since the test framework itself may be gone by the
// time that thread hears of the server's end.
int exit_with_verdict(Display*) { std::_Exit(g_exit_status.load()); }

// The X server ends after everything else at exit: registered before main, this runs
// after the destructors of the connections that the code under test keeps for the life
// of the process, and before the test framework's own (made just before it registered).
void end_x_server() {
  g_exit_status = ::testing::UnitTest::GetInstance()->Passed() ? 0 : 1;
  XSetIOErrorHandler(&exit_with_verdict);
  RecordingSession::shutdown();
}
[[maybe_unused]] const int g_end_x_registered = (::testing::UnitTest::GetInstance(), std::atexit(&end_x_server));

}  // namespace

RecordingSession& RecordingSession::get() {
  // The application is never destroyed: watchdogs of ended recordings may still look at
  // its state for a moment after a test.
  if (!g_session) g_session = new RecordingSession();
  return *g_session;
}

void RecordingSession::shutdown() {
  if (!g_session) return;
  delete g_session->xvfb_;
  g_session->xvfb_ = nullptr;
}

RecordingSession::RecordingSession() {
  xvfb_ = new XvfbServer(1280, 720);
  harness_ = new InvokeHarness();
  harness_->app().states().manage(std::make_shared<recording::RecState>());
  core::SpawnOptions version;
  version.program = "ffmpeg";
  version.args = {"-hide_banner", "-version"};
  auto ran = core::run_capture(version);
  if (!ran || !ran->status.success()) ffmpeg_error_ = "ffmpeg cannot be started: " + (ran ? ran->out : ran.error());
  if (xvfb_->ok()) {
    auto monitors = janelas::list_monitors_dxgi();
    if (!monitors.empty()) monitor_ = monitors[0].geom;
  }
}

bool RecordingSession::ok() const { return xvfb_ && xvfb_->ok() && monitor_.w > 0 && ffmpeg_error_.empty(); }
std::string RecordingSession::error() const {
  if (!ffmpeg_error_.empty()) return ffmpeg_error_;
  if (!xvfb_) return "the X server has ended";
  return xvfb_->ok() ? "no monitor listed" : xvfb_->error();
}

Answer RecordingSession::call(const std::string& name, const Json& args) {
  auto a = harness_->call_payload(name, host::Payload(args));
  return a ? *a : Answer{false, Json("not found: " + name), 0};
}

std::vector<std::pair<std::string, Json>> RecordingSession::events_since_mark() {
  auto all = harness_->events();
  return {all.begin() + std::min(mark_, all.size()), all.end()};
}

void RecordingSession::mark() { mark_ = harness_->events().size(); }

std::optional<Json> RecordingSession::wait_event(const std::string& event, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  do {
    for (auto& [n, p] : events_since_mark())
      if (n == event) return p;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

bool RecordingSession::with_recording(const std::function<void(recording::Recording&)>& f) {
  auto g = state().lock();
  if (!(**g).has_value()) return false;
  f(***g);
  return true;
}

std::vector<std::string> RecordingSession::end_take() {
  std::optional<recording::Recording> r;
  {
    auto g = state().lock();
    r = std::move(**g);
    **g = std::nullopt;
  }
  if (!r) return {};
  recording::stop_ffmpeg_gracefully(std::move(r->ffmpeg_child));
  for (auto& t : r->stop_threads) (void)t.join();
  if (r->pipe_reader) (void)r->pipe_reader->join();
  if (r->tracker) recording::tracker_discard(*r->tracker);
  if (r->audio_capture) (void)recording::stop_audio_recorder(std::move(*r->audio_capture));
  r->audio_capture.reset();
  // As the end of a killed program would let go of it.
  recording::release_take_claim(r->output_path);
  return r->segment_paths;
}

}  // namespace testsupport
