/*
 * Makes marks at known moments while a recording runs and finds them again in the finished take.
 * LiveDriver runs the program and stamps its commands, answers and events; FlashWindow and Beeper
 * paint and sound the marks and give their times on the same steady clock. The functions near the
 * end read flashes, beeps and pointer positions back as seconds into the take, so the two sets of
 * times can be compared. LiveDriver and Beeper each have a thread that shares its results with the
 * caller under a mutex and wakes it through a condition variable.
 */
#include "clock_support.h"

// gtest-free, but Xlib's macros (None, Bool) stay after the project's headers.
#include "core/files.h"
#include "integration/recording_finish/take_checks.h"
#include "recording/track_file.h"
#include "support/stand_in_program.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sched.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;
using core::json::Json;

double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Whole milliseconds with the sign always shown: 0.0124 s gives +12.
std::string ms_text(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%+.0f", seconds * 1000.0);
  return buf;
}

// ---- the driver ----------------------------------------------------------------------

std::string LiveDriver::Answer::error() const {
  return ok ? std::string() : (value.is_string() ? value.get<std::string>() : core::json::dump(value));
}

// The program is started through env, so the changed PATH holds for it and not for the test. A
// folder in path_first is searched before the rest, which is how the script of
// slowed_ffmpeg_folder gets in ahead of the real ffmpeg. If the start fails, child_ stays empty.
LiveDriver::LiveDriver(const std::string& path_first) {
  core::SpawnOptions o;
  o.program = "/usr/bin/env";
  const char* path = std::getenv("PATH");
  std::string search = path ? path : "/usr/bin:/bin";
  if (!path_first.empty()) search = path_first + ":" + search;
  o.args = {"PATH=" + search, ONDARA_INVOKE};
  o.in = core::Stdio::pipe();
  o.out = core::Stdio::pipe();
  o.own_process_group = true;
  auto child = core::spawn(o);
  if (!child) return;
  child_ = std::move(*child);
  auto out = child_->take_stdout();
  // A read may end in the middle of a line, so the unfinished tail waits in pending for the next
  // one. The thread ends when the output closes or a read fails.
  reader_ = std::thread([this, out = std::shared_ptr<core::PipeReader>(std::move(out))] {
    std::string pending;
    char buf[4096];
    for (;;) {
      auto r = out->read(buf, sizeof buf);
      if (!r || *r == 0) break;
      pending.append(buf, *r);
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        // Taken before the parsing and before the wait for the lock, so neither adds to the
        // measured time.
        const auto now = SteadyClock::now();
        auto j = core::json::parse_payload(line);
        if (!j || !j->is_object()) continue;
        std::lock_guard<std::mutex> l(mu_);
        // Events are kept apart from answers: counted among them, they would shift the number of
        // every later answer.
        if (j->contains("event")) {
          events_.push_back({(*j)["event"].is_string() ? (*j)["event"].get<std::string>() : "", now});
          continue;
        }
        Answer a;
        a.ok = j->contains("ok");
        a.value = a.ok ? (*j)["ok"] : (j->contains("err") ? (*j)["err"] : Json());
        // Answers carry no number. The nth answer is taken to belong to the nth command, so this
        // holds only while the program answers in the order it was asked.
        a.asked = answers_.size() < asked_.size() ? asked_[answers_.size()] : now;
        a.answered = now;
        answers_.push_back(std::move(a));
        cv_.notify_all();
      }
    }
    std::lock_guard<std::mutex> l(mu_);
    // Wakes a waiting answer() at once when the program has gone, instead of leaving it to run out
    // its limit.
    ended_ = true;
    cv_.notify_all();
  });
  // The program is up (a busy machine takes its time to start one) before any command
  // of the drill is timed.
  if (!answer(send("is_recording"), std::chrono::seconds(120))) {
    (void)child_->kill_tree();
    // The kill has to come before the join: the reader stops only when the output closes, and a
    // running program keeps it open.
    if (reader_.joinable()) reader_.join();
    (void)child_->wait();
    child_.reset();
  }
}

// The program first gets 60 s to end by itself. The tree is killed even after an orderly end,
// since a process left behind with the output open would keep the reader in its read and the join
// waiting.
LiveDriver::~LiveDriver() {
  if (!child_) {
    if (reader_.joinable()) reader_.join();
    return;
  }
  if (!finish(std::chrono::seconds(60))) (void)child_->kill_tree();
  (void)child_->kill_tree();
  if (reader_.joinable()) reader_.join();
  (void)child_->wait();
}

// Returns the number to pass to asked() and answer(). The constructor's is_recording took 0, so a
// drill's first command is 1. Number and time are set under the lock but the line is written after
// it, so commands must come from one thread for their order to match their numbers.
size_t LiveDriver::send(const std::string& cmd, const Json& args) {
  const std::string line = core::json::dump(Json{{"cmd", cmd}, {"args", args}}) + "\n";
  size_t n;
  {
    std::lock_guard<std::mutex> l(mu_);
    n = asked_.size();
    asked_.push_back(SteadyClock::now());
  }
  if (child_) (void)child_->write_stdin(line);
  return n;
}

SteadyClock::time_point LiveDriver::asked(size_t n) const {
  std::lock_guard<std::mutex> l(mu_);
  return asked_.at(n);
}

// Waits until n + 1 answers are in. Nothing comes back when the limit passes or the program ends
// first, but an answer that had already arrived is still given after the end.
std::optional<LiveDriver::Answer> LiveDriver::answer(size_t n, std::chrono::seconds limit) {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait_for(l, limit, [&] { return answers_.size() > n || ended_; });
  if (answers_.size() <= n) return std::nullopt;
  return answers_[n];
}

std::vector<std::pair<std::string, SteadyClock::time_point>> LiveDriver::events() const {
  std::lock_guard<std::mutex> l(mu_);
  return events_;
}

// True only if the program ended within the limit; its exit status is not looked at.
bool LiveDriver::finish(std::chrono::seconds limit) {
  if (!child_) return false;
  child_->close_stdin();
  auto st = child_->wait_for(limit);
  return st && st->has_value();
}

// ---- the flashing window ------------------------------------------------------------

struct FlashWindow::Impl {
  Display* d = nullptr;
  Window w = 0;
};

FlashWindow::FlashWindow(int x, int y, int w, int h) : impl_(std::make_unique<Impl>()) {
  impl_->d = XOpenDisplay(nullptr);
  if (!impl_->d) return;
  Display* d = impl_->d;
  XSetWindowAttributes attrs{};
  // Keeps a window manager from moving or framing the window, so it covers exactly the area that
  // flashes_in_picture is told to look at.
  attrs.override_redirect = True;
  attrs.background_pixel = BlackPixel(d, DefaultScreen(d));
  impl_->w = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, impl_->w);
  XSync(d, False);
}

FlashWindow::~FlashWindow() {
  if (!impl_->d) return;
  if (impl_->w) XDestroyWindow(impl_->d, impl_->w);
  XCloseDisplay(impl_->d);
}

bool FlashWindow::ok() const { return impl_->d && impl_->w; }

// Needs ok() to be true. The paint and the pointer's move go out together, and XSync returns once
// the server has handled both, so the change happened between asked and done. The longest such
// span is kept as the bound on how far off a returned time can be.
SteadyClock::time_point FlashWindow::flash(unsigned level, int px, int py) {
  Display* d = impl_->d;
  // The same level in red, green and blue: 200 becomes 0xc8c8c8.
  const unsigned long rgb = (level << 16) | (level << 8) | level;
  const auto asked = SteadyClock::now();
  XSetWindowBackground(d, impl_->w, rgb);
  // A new background shows only when the window is cleared.
  XClearWindow(d, impl_->w);
  XTestFakeMotionEvent(d, -1, px, py, 0);
  XSync(d, False);
  const auto done = SteadyClock::now();
  worst_round_trip_s_ = std::max(worst_round_trip_s_, seconds_between(asked, done));
  return done;
}

// Needed between two flashes, as flashes_in_picture counts only a rise from dark.
void FlashWindow::dark(int px, int py) { (void)flash(0, px, py); }

// ---- the beeper ---------------------------------------------------------------------

Beeper::Beeper(const std::string& sink) {
  thread_ = std::thread([this, sink] { run(sink); });
  std::unique_lock<std::mutex> l(ready_mu_);
  ready_cv_.wait_for(l, std::chrono::seconds(10), [&] { return started_; });
}

Beeper::~Beeper() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

void Beeper::run(std::string sink) {
  constexpr uint32_t kRate = 48000;
  constexpr size_t kChunk = kRate / 200;  // 5 ms
  pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, kRate, 2};
  pa_buffer_attr ba;
  ba.maxlength = uint32_t(-1);
  // About 20 ms of sound is buffered: 48000 frames of 8 bytes a second make 7680 bytes. A small
  // buffer keeps the delay between writing and hearing short.
  ba.tlength = uint32_t(pa_usec_to_bytes(20000, &ss));
  ba.prebuf = uint32_t(-1);
  ba.minreq = uint32_t(pa_usec_to_bytes(5000, &ss));
  ba.fragsize = uint32_t(-1);
  int err = 0;
  // Before the stream: its own thread, which carries the samples to the server, is
  // started from here and inherits the priority.
  RealtimeThread rt(true);
  pa_simple* s = pa_simple_new(nullptr, "ondara-drill", PA_STREAM_PLAYBACK, sink.c_str(), "bipe", &ss, nullptr, &ba, &err);
  {
    std::lock_guard<std::mutex> l(ready_mu_);
    if (!s) error_ = std::string("no playback stream: ") + pa_strerror(err);
    ok_ = s != nullptr;
    started_ = true;
    ready_cv_.notify_all();
  }
  if (!s) return;
  std::vector<float> buf(kChunk * 2);
  size_t tone_left = 0, tone_at = 0;
  double hz = 0, amp = 0;
  // Silence is written between beeps, so the stream keeps running and a beep never has to start
  // it. The write blocks while the buffer is full, which paces the loop. running_ is read once a
  // chunk.
  while (running_.load()) {
    bool first = false;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (asked_ > done_ && tone_left == 0) {
        hz = pending_hz_;
        amp = pending_amp_;
        // 4800 samples, 100 ms, spread over 20 chunks.
        tone_left = kRate / 10;
        tone_at = 0;
        first = true;
      }
    }
    for (size_t i = 0; i < kChunk; ++i) {
      float v = 0;
      if (tone_left > 0) {
        v = float(amp * std::sin(2 * M_PI * hz * double(tone_at++) / kRate));
        --tone_left;
      }
      buf[2 * i] = buf[2 * i + 1] = v;
    }
    if (pa_simple_write(s, buf.data(), buf.size() * sizeof(float), &err) < 0) break;
    if (first) {
      // With 25 ms of latency at 1.000 s, the chunk's last sample plays at 1.025 s and its first
      // at 1.020 s.
      const pa_usec_t lat = pa_simple_get_latency(s, &err);
      const auto now = SteadyClock::now();
      // The latency runs to the last sample written; the beep began a chunk before it.
      const auto played = now + std::chrono::microseconds(lat) - std::chrono::microseconds(5000);
      std::lock_guard<std::mutex> l(mu_);
      played_ = played;
      done_ = asked_;
      cv_.notify_all();
    }
  }
  pa_simple_free(s);
  // After a failed write or a stop, whoever waits in beep() is released with no time.
  std::lock_guard<std::mutex> l(mu_);
  ok_ = false;
  done_ = asked_;
  played_.reset();
  cv_.notify_all();
}

// The time returned is when the beep's first sample is due to play, which can lie slightly ahead
// of now. Nothing is returned after 2 s without an answer or when the stream has ended.
std::optional<SteadyClock::time_point> Beeper::beep(double hz, double amplitude) {
  std::unique_lock<std::mutex> l(mu_);
  pending_hz_ = hz;
  pending_amp_ = amplitude;
  const uint64_t n = ++asked_;
  if (!cv_.wait_for(l, std::chrono::seconds(2), [&] { return done_ >= n; })) return std::nullopt;
  return played_;
}

// ---- real-time priority -------------------------------------------------------------

RealtimeThread::RealtimeThread(bool threads_too) {
  sched_param p{};
  old_policy_ = sched_getscheduler(0);
  if (sched_getparam(0, &p) == 0) old_priority_ = p.sched_priority;
  sched_param rt{};
  rt.sched_priority = 20;
  // Reset on fork keeps it from children of every kind, threads included.
  ok_ = sched_setscheduler(0, SCHED_FIFO | (threads_too ? 0 : SCHED_RESET_ON_FORK), &rt) == 0;
}

RealtimeThread::~RealtimeThread() {
  if (!ok_) return;
  sched_param p{};
  p.sched_priority = old_priority_;
  (void)sched_setscheduler(0, old_policy_ < 0 ? SCHED_OTHER : old_policy_, &p);
}

// Raises every thread of the Xvfb and pulseaudio processes this process started itself, and
// returns how many were raised in full.
int raise_servers() {
  int raised = 0;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The name may hold spaces and brackets, so it runs from the first opening bracket to the last
    // closing one. In "812 (Xvfb) S 790" the state and the parent's number start two characters
    // after it.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != self || (name != "Xvfb" && name != "pulseaudio")) continue;
    bool all = true;
    for (const auto& task : fs::directory_iterator(e.path() / "task", ec)) {
      sched_param p{};
      p.sched_priority = 10;
      // The call stands before "&& all", so the remaining threads are still tried after one fails.
      all = sched_setscheduler(pid_t(std::stol(task.path().filename().string())), SCHED_RR, &p) == 0 && all;
    }
    if (all) ++raised;
  }
  return raised;
}

// ---- what the take shows ------------------------------------------------------------

std::vector<SeenFlash> flashes_in_picture(const std::string& take, const janelas::MonitorGeom& m, int x, int y, int w,
                                          int h) {
  // The middle of the window, away from its edges' blur.
  const double fx = (x + 0.2 * w - m.x) / m.w, fy = (y + 0.2 * h - m.y) / m.h;
  // Fractions of the monitor, not pixels, so the crop also fits a take of another size: a window
  // 400 wide on a monitor of 1600 gives 0.15.
  const double fw = 0.6 * w / m.w, fh = 0.6 * h / m.h;
  char crop[200];
  std::snprintf(crop, sizeof crop, "crop=trunc(iw*%.5f):trunc(ih*%.5f):trunc(iw*%.5f):trunc(ih*%.5f)", fw, fh, fx, fy);
  core::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-v", "info", "-i", take, "-map", "0:v:0", "-vf", std::string(crop) + ",scale=8:8,format=gray,showinfo",
            "-f", "null", "-"};
  // showinfo prints its lines to the log on standard error, at the info level asked for above.
  o.err_into_out = true;
  auto r = core::run_capture(o);
  std::vector<SeenFlash> out;
  if (!r) return out;
  static const std::regex line(R"(pts_time:\s*([0-9.eE+-]+).*?mean:\[(\d+))");
  // The grey conversion gives full-range levels: those painted, give or take the encoding.
  std::vector<std::pair<double, double>> frames;  // time, level 0..255
  for (auto it = std::sregex_iterator(r->out.begin(), r->out.end(), line); it != std::sregex_iterator(); ++it)
    frames.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  constexpr double kLit = 60;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Only the first lit frame after a dark one starts a flash. Levels 0, 90, 198, 200, 0 give one
    // flash, at the time of the 90 and with the level 200.
    if (frames[i].second <= kLit || (i > 0 && frames[i - 1].second > kLit)) continue;
    // The level it settles at: a few frames on, while still lit.
    double level = frames[i].second;
    for (size_t k = i + 1; k < frames.size() && k <= i + 3 && frames[k].second > kLit; ++k) level = frames[k].second;
    out.push_back({frames[i].first, level});
  }
  return out;
}

std::vector<HeardBeep> beeps_in_sound(const std::string& take, const std::vector<double>& pitches) {
  return beeps_in_samples(decode_audio_mono(take), pitches);
}

// Takes samples at 48000 a second. The loudness of each millisecond is compared with 0.3 of the
// loudest one, a beep starts where sound follows enough quiet, and the single samples there give
// the exact time.
std::vector<HeardBeep> beeps_in_samples(const std::vector<float>& mono, const std::vector<double>& pitches) {
  std::vector<HeardBeep> out;
  constexpr size_t kRate = 48000, kWin = kRate / 1000;
  const size_t n = mono.size() / kWin;
  std::vector<float> env(n);
  float top = 0;
  for (size_t k = 0; k < n; ++k) {
    double e = 0;
    for (size_t i = 0; i < kWin; ++i) e += double(mono[k * kWin + i]) * mono[k * kWin + i];
    env[k] = float(std::sqrt(e / kWin));
    top = std::max(top, env[k]);
  }
  if (top < 1e-3f) return out;
  const float threshold = 0.3f * top;
  // Starts high so that a beep at the very beginning of the sound counts.
  size_t quiet = 1000;  // windows below the threshold before this one
  for (size_t k = 0; k < n; ++k) {
    if (env[k] <= threshold) {
      ++quiet;
      continue;
    }
    // 300 ms of quiet must come first. A shorter gap, as an underrun leaves, does not make a
    // second beep, and neither do two beeps closer together than that.
    const bool onset = quiet >= 300;
    quiet = 0;
    if (!onset) continue;
    // The first sample past a third of the beep's peak, from a window before.
    const size_t from = (k > 0 ? k - 1 : 0) * kWin;
    float peak = 0;
    for (size_t i = from; i < std::min(mono.size(), from + kRate / 20); ++i) peak = std::max(peak, std::fabs(mono[i]));
    size_t at = from;
    while (at < mono.size() && std::fabs(mono[at]) <= peak / 3) ++at;
    HeardBeep b;
    b.t = double(at) / kRate;
    // Its pitch: the candidate with the most energy over the quarter second after the
    // onset, which spans the whole 100 ms beep even when an underrun split it in pieces.
    // The energy is summed over short windows: across one long window the pieces of a
    // split beep, out of phase by their gap, can cancel at their own pitch, and a
    // 760 Hz beep was once told as 840 Hz.
    double best = -1;
    // The first 10 ms are passed over. With less than 40 ms of sound left after the onset no block
    // fits, every power is 0 and the first pitch in the list stands.
    const size_t a0 = at + kRate / 100, a1 = std::min(mono.size(), at + kRate / 4);
    constexpr size_t kBlock = kRate * 3 / 100, kHop = kBlock / 2;  // 30 ms, half overlapping
    static const std::vector<double> hann = [] {
      std::vector<double> v(kBlock);
      for (size_t i = 0; i < kBlock; ++i) v[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(kBlock - 1));
      return v;
    }();
    for (double hz : pitches) {
      // The Goertzel recurrence: the energy at a single frequency without a full transform.
      const double coeff = 2 * std::cos(2 * M_PI * hz / kRate);
      double power = 0;
      for (size_t from = a0; from + kBlock <= a1; from += kHop) {
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < kBlock; ++i) {
          const double s0 = hann[i] * mono[from + i] + coeff * s1 - s2;
          s2 = s1;
          s1 = s0;
        }
        power += s1 * s1 + s2 * s2 - coeff * s1 * s2;
      }
      if (power > best) best = power, b.hz = hz;
    }
    out.push_back(b);
  }
  return out;
}

SinkRecording::SinkRecording(const std::string& sink, const fs::path& file) : file_(file) {
  core::SpawnOptions o;
  o.program = "parec";
  o.args = {"-d", sink + ".monitor", "--raw", "--format=float32le", "--channels=1", "--rate=48000", "--latency-msec=20"};
  o.out = core::Stdio::truncate(file_);
  if (auto child = core::spawn(o)) child_ = std::move(*child);
}

SinkRecording::~SinkRecording() { (void)heard(); }

// The recorder is stopped and waited for before its file is read, so nothing is still being
// written. A second call gives an empty list.
std::vector<float> SinkRecording::heard() {
  if (!child_) return {};
  (void)child_->kill();
  (void)child_->wait();
  child_.reset();
  auto raw = core::read_file(file_);
  std::vector<float> out;
  if (!raw) return out;
  out.resize(raw->size() / 4);
  std::memcpy(out.data(), raw->data(), out.size() * 4);
  return out;
}

// Sound and cursor are cut after two decimals, not rounded: 1.239 shows as 1.23.
std::string TakeLengths::text() const {
  char buf[200];
  std::snprintf(buf, sizeof buf, "picture %.2f s, sound %s, cursor %s (file %.2f s)", picture,
                has_sound ? (std::to_string(sound).substr(0, std::to_string(sound).find('.') + 3) + " s").c_str() : "none",
                cursor < 0 ? "none" : (std::to_string(cursor).substr(0, std::to_string(cursor).find('.') + 3) + " s").c_str(),
                container);
  return buf;
}

TakeLengths take_lengths(const std::string& take) {
  TakeLengths l;
  const auto s = probe_streams(take);
  l.picture = s.video_s;
  l.sound = s.audio_s;
  l.has_sound = s.audio;
  l.container = s.duration_s;
  auto track = recording::load_track_file(recording::sidecar_path(take));
  // The offset is the part of the track before the picture starts: 5000 ms less 120 ms is 4.88 s.
  if (track.ok()) l.cursor = (double(track->duration_ms) - double(track->start_offset_ms)) / 1000.0;
  return l;
}

// Gives the first sample at exactly this position, so each flash to be told apart needs a pointer
// position of its own.
std::optional<double> pointer_at(const std::string& take, int x, int y) {
  auto track = recording::load_track_file(recording::sidecar_path(take));
  if (!track.ok()) return std::nullopt;
  for (const auto& s : track->samples)
    if (s.x == x && s.y == y) return (double(s.t) - double(track->start_offset_ms)) / 1000.0;
  return std::nullopt;
}

// The script changes only calls that name x11grab; the rest pass through as they came. At a speed
// of 0.5 the argument "[0:v]fps=30" becomes "[0:v]realtime=speed=0.500:limit=3600,fps=30". Each
// argument is taken from the front and put back at the end, which keeps their order.
fs::path slowed_ffmpeg_folder(const fs::path& where, double speed) {
  const fs::path bin = where / "lenta-bin";
  fs::create_directories(bin);
  // The script calls the real program by this path; by bare name it would find itself first and
  // start over.
  const std::string real = find_on_path("ffmpeg").value_or("/usr/bin/ffmpeg");
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.3f", speed);
  // The capture's graph begins at its first input: a real-time limiter there lets
  // frames through at `speed` of their own pace, so the capture falls behind as on a
  // machine too slow for it, and reports so. The limit keeps the limiter from taking
  // the growing lag for a jump in the timestamps.
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n"
                                   "grab=\n"
                                   "for a; do [ \"$a\" = x11grab ] && grab=1; done\n"
                                   "if [ \"$grab\" ]; then\n"
                                   "  for a; do shift\n"
                                   "    case \"$a\" in \"[0:v]\"*) a=\"[0:v]realtime=speed="
                                << rate
                                << ":limit=3600,${a#\"[0:v]\"}\";; esac\n"
                                   "    set -- \"$@\" \"$a\"\n"
                                   "  done\n"
                                   "fi\n"
                                   "exec '"
                                << real << "' \"$@\"\n";
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  return bin;
}

}  // namespace testsupport
