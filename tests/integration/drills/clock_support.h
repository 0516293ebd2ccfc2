// What the clock drills share: the program driven as a user drives it (each command
// sent at its instant, without waiting for the one before to answer), a small window
// that flashes, a beep into the system sound at a known instant, and what a finished
// take shows of them: each flash in its picture, each beep in its sound, each pointer
// jump in its cursor track, and each stream's length.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/process.h"
#include "janelas/records.h"

namespace testsupport {

using SteadyClock = std::chrono::steady_clock;

double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to);

// ondara-invoke with its input and output piped: send() writes a command at once and
// gives its number; answer() waits for that command's answer. The driver runs commands
// in order, so a command sent while the one before has not answered waits in its input,
// as a press does in a busy program.
class LiveDriver {
 public:
  // `path_first`: a folder put before the search path (a stand-in ffmpeg). Ready once
  // the program has answered a first question; ok() false when it never did.
  explicit LiveDriver(const std::string& path_first = {});
  ~LiveDriver();
  bool ok() const { return child_ != nullptr; }

  struct Answer {
    bool ok = false;
    core::json::Json value;
    SteadyClock::time_point asked;
    SteadyClock::time_point answered;
    double after_s() const { return seconds_between(asked, answered); }
    std::string error() const;
  };
  size_t send(const std::string& cmd, const core::json::Json& args = core::json::Json::object());
  SteadyClock::time_point asked(size_t n) const;
  // None when no answer came within `limit`.
  std::optional<Answer> answer(size_t n, std::chrono::seconds limit = std::chrono::seconds(120));
  // The names of the events heard so far, with when they were heard.
  std::vector<std::pair<std::string, SteadyClock::time_point>> events() const;
  // Closes the input (a take still running is finished) and waits for the driver's end.
  bool finish(std::chrono::seconds limit = std::chrono::seconds(120));

 private:
  std::unique_ptr<core::Child> child_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SteadyClock::time_point> asked_;
  std::vector<Answer> answers_;
  std::vector<std::pair<std::string, SteadyClock::time_point>> events_;
  bool ended_ = false;
};

// A small override-redirect window, black until flashed, and the pointer through XTest,
// on one connection of their own.
class FlashWindow {
 public:
  FlashWindow(int x, int y, int w, int h);
  ~FlashWindow();
  bool ok() const;
  // Paints the window that grey level and jumps the pointer to (px, py); the instant the
  // server has done both.
  SteadyClock::time_point flash(unsigned level, int px, int py);
  // The longest a flash took from its request to the server's word that it was done:
  // how far the drill's own instants of the flashes may be off.
  double worst_round_trip_s() const { return worst_round_trip_s_; }
  void dark(int px, int py);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  double worst_round_trip_s_ = 0;
};

// A playback stream into a sink that plays silence from its start, and a beep of 100 ms
// when asked: beep() gives the instant at which the beep's first sample is played (from
// the stream's own latency as the server reports it).
class Beeper {
 public:
  explicit Beeper(const std::string& sink);
  ~Beeper();
  bool ok() const { return ok_.load(); }
  const std::string& error() const { return error_; }
  std::optional<SteadyClock::time_point> beep(double hz, double amplitude = 0.5);

 private:
  void run(std::string sink);
  std::thread thread_;
  std::atomic<bool> ok_{false};
  std::atomic<bool> running_{true};
  std::string error_;
  std::mutex mu_;
  std::condition_variable cv_;
  double pending_hz_ = 0;
  double pending_amp_ = 0;
  uint64_t asked_ = 0, done_ = 0;
  std::optional<SteadyClock::time_point> played_;
  std::mutex ready_mu_;
  std::condition_variable ready_cv_;
  bool started_ = false;
};

// The calling thread at real-time priority while it lives (children forked from it are
// not), where the system allows it: the drill's own instants stay exact beside busy
// loops.
class RealtimeThread {
 public:
  // `threads_too`: threads it starts inherit the priority (processes never do).
  explicit RealtimeThread(bool threads_too = false);
  ~RealtimeThread();
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  int old_policy_ = 0;
  int old_priority_ = 0;
};

// The test's own X and sound servers (children of this process) at real-time priority,
// as a desktop's display and sound servers run: a flash or a beep then happens when the
// drill asks for it, busy loops or not. The count of processes raised.
int raise_servers();

// One flash seen in a take's picture: the first frame above half light in the window's
// area, and the grey level it settled at.
struct SeenFlash {
  double t = 0;
  double level = 0;  // 0..255 as painted
};
// `area` in the monitor's pixels; the monitor is the whole picture.
std::vector<SeenFlash> flashes_in_picture(const std::string& take, const janelas::MonitorGeom& m, int x, int y, int w,
                                          int h);

// One beep heard in a take's sound: its onset and its pitch.
struct HeardBeep {
  double t = 0;
  double hz = 0;
};
// `pitches`: the beeps' possible pitches; each onset is given the nearest by its energy.
std::vector<HeardBeep> beeps_in_sound(const std::string& take, const std::vector<double>& pitches);
// The same in mono 48 kHz samples.
std::vector<HeardBeep> beeps_in_samples(const std::vector<float>& mono, const std::vector<double>& pitches);

// What a sink plays, recorded by PulseAudio's own client from now until heard(): the
// drill's check that its beeps were played at all.
class SinkRecording {
 public:
  SinkRecording(const std::string& sink, const std::filesystem::path& file);
  ~SinkRecording();
  std::vector<float> heard();

 private:
  std::filesystem::path file_;
  std::unique_ptr<core::Child> child_;
};

struct TakeLengths {
  double picture = 0;  // the video stream's
  double sound = 0;    // the audio stream's
  bool has_sound = false;
  double cursor = -1;  // the cursor track's, -1 without one
  double container = 0;
  std::string text() const;
};
TakeLengths take_lengths(const std::string& take);

// The first cursor-track instant (in the take's time, s) at which the pointer is at (x, y).
std::optional<double> pointer_at(const std::string& take, int x, int y);

// A folder holding an ffmpeg that runs the real one with its capture slowed to `speed`
// of real time (what reaches the encoder is held back by a real-time limiter, as on a
// machine too slow for the capture), anything else unchanged.
std::filesystem::path slowed_ffmpeg_folder(const std::filesystem::path& where, double speed);

// "+12" style milliseconds.
std::string ms_text(double seconds);

}  // namespace testsupport
