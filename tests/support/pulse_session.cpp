#include "support/pulse_session.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/files.h"

namespace testsupport {

namespace {

core::Result<core::Output> pactl(const std::vector<std::string>& args) {
  core::SpawnOptions o;
  o.program = "pactl";
  o.args = args;
  o.err_into_out = true;
  return core::run_capture(o);
}

}  // namespace

PulseSession::PulseSession() {
  namespace fs = std::filesystem;
  socket_ = core::path_utf8(dir_ / "native");
  fs::create_directories(dir_ / "runtime");
  fs::create_directories(dir_ / "state");
  // Everything the server and its clients look for stays inside the test's folder.
  setenv("PULSE_RUNTIME_PATH", core::path_utf8(dir_ / "runtime").c_str(), 1);
  setenv("PULSE_STATE_PATH", core::path_utf8(dir_ / "state").c_str(), 1);
  setenv("PULSE_COOKIE", core::path_utf8(dir_ / "cookie").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
  core::SpawnOptions o;
  o.program = "pulseaudio";
  o.args = {"--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no", "--system=false",
            "--disable-shm=yes", "--log-target=stderr",
            "--load=module-native-protocol-unix socket=" + socket_ + " auth-anonymous=1",
            "--load=module-null-sink sink_name=ondara_sys", "--load=module-null-sink sink_name=ondara_mic"};
  o.err = core::Stdio::truncate(dir_ / "pulseaudio.log");
  auto child = core::spawn(o);
  if (!child) {
    error_ = "pulseaudio could not be started: " + child.error();
    return;
  }
  server_ = std::move(*child);
  for (int i = 0; i < 200; ++i) {
    auto info = pactl({"info"});
    if (info && info->status.success()) {
      (void)pactl({"set-default-sink", "ondara_sys"});
      (void)pactl({"set-default-source", "ondara_mic.monitor"});
      return;
    }
    if (auto st = server_->try_wait(); st && st->has_value()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto log = core::read_file(dir_ / "pulseaudio.log");
  error_ = "pulseaudio does not answer: " + (log ? *log : std::string());
}

PulseSession::~PulseSession() {
  end_listening();
  for (auto& p : players_) {
    (void)p->kill();
    (void)p->wait();
  }
  if (server_) {
    (void)server_->kill();
    (void)server_->wait();
  }
  unsetenv("PULSE_SERVER");
}

void PulseSession::play_tone(const std::string& sink, double amplitude, int seconds) {
  const auto wav = dir_ / (sink + ".wav");
  const std::string sine = std::to_string(amplitude) + "*sin(2*PI*440*t)";
  core::SpawnOptions gen;
  gen.program = "ffmpeg";
  gen.args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              // Stereo, like the sinks, so no channel remixing changes the level.
              "aevalsrc=" + sine + "|" + sine + ":s=48000:d=" + std::to_string(seconds),
              "-c:a", "pcm_f32le", core::path_utf8(wav)};
  auto made = core::run_capture(gen);
  if (!made || !made->status.success()) return;
  core::SpawnOptions play;
  play.program = "paplay";
  play.args = {"-d", sink, core::path_utf8(wav)};
  if (auto child = core::spawn(play)) players_.push_back(std::move(*child));
}

void PulseSession::keep_monitors_live() {
  for (const char* sink : {"ondara_sys", "ondara_mic"}) {
    core::SpawnOptions o;
    o.program = "parec";
    o.args = {"-d", std::string(sink) + ".monitor", "--raw", "--latency-msec=20"};
    // What it hears is thrown away; only how soon it hears is looked at.
    o.out = core::Stdio::truncate(dir_ / (std::string(sink) + ".live.raw"));
    if (auto child = core::spawn(o)) players_.push_back(std::move(*child));
  }
  // Live once each recorder has its first sound: the block rendered before it came in
  // is over.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (const char* sink : {"ondara_sys", "ondara_mic"}) {
    std::error_code ec;
    while (std::chrono::steady_clock::now() < until &&
           !(std::filesystem::file_size(dir_ / (std::string(sink) + ".live.raw"), ec) > 0 && !ec))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PulseSession::start_listening(const std::string& sink) {
  end_listening();
  core::SpawnOptions o;
  o.program = "parec";
  // Small fragments: its default hands over seconds at a time, lost to the kill.
  o.args = {"-d", sink + ".monitor", "--raw", "--format=float32le", "--channels=1", "--rate=48000", "--latency-msec=20"};
  o.out = core::Stdio::truncate(dir_ / "heard.raw");
  if (auto child = core::spawn(o)) listener_ = std::move(*child);
  if (!listener_) return;
  // Listening from its first sample only once the recorder is connected: a loaded machine
  // may take seconds to start it, and what plays meanwhile would go unheard. A null sink's
  // monitor delivers silence while nothing plays, so the file grows as soon as it listens.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    if (std::filesystem::file_size(dir_ / "heard.raw", ec) > 0 && !ec) return;
    if (auto st = listener_->try_wait(); st && st->has_value()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PulseSession::end_listening() {
  if (!listener_) return;
  (void)listener_->kill();
  (void)listener_->wait();
  listener_.reset();
}

float PulseSession::heard_peak() {
  if (!listener_) return 0;
  end_listening();
  auto raw = core::read_file(dir_ / "heard.raw");
  if (!raw) return 0;
  float peak = 0;
  for (size_t i = 0; i + 4 <= raw->size(); i += 4) {
    float v;
    std::memcpy(&v, raw->data() + i, 4);
    peak = std::max(peak, std::fabs(v));
  }
  return peak;
}

}  // namespace testsupport
