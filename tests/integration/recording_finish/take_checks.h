// What the finish tests read back from a take with the real ffmpeg: streams and length,
// the audio as mono samples, and each video frame's time and brightness.
#pragma once

#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/process.h"
#include "janelas/records.h"

namespace testsupport {

// start_recording's arguments for a take of that monitor, as a page sends them.
core::json::Json take_start_args(const std::string& take, const janelas::MonitorGeom& m, bool smooth,
                                 const core::json::Json& region, bool audio);

struct StreamsInfo {
  bool video = false;
  bool audio = false;
  double duration_s = 0;  // the container's
  double video_s = 0;     // each stream's own
  double audio_s = 0;
};
StreamsInfo probe_streams(const std::string& path);

// The first audio stream decoded to mono 48 kHz floats.
std::vector<float> decode_audio_mono(const std::string& path);
// The first instant (s) at which |sample| exceeds `threshold`, searched from `from_s`.
std::optional<double> first_loud_instant(const std::vector<float>& mono, float threshold, double from_s = 0);

struct FrameLight {
  double t = 0;     // presentation time in seconds
  double mean = 0;  // average luma 0..255
};
std::vector<FrameLight> frame_brightness(const std::string& path);

// Paints the whole root window of $DISPLAY one grey level, at once.
bool paint_root(unsigned long level);
// The pointer of $DISPLAY through XTest, as a user's mouse would move and click it. One
// connection for all: the server drops the fake input of a client that leaves at once.
class XPointer {
 public:
  XPointer();
  ~XPointer();
  // True once the server reports the pointer there.
  bool move(int x, int y);
  bool click(unsigned button);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Watches the system sound (the default sink's monitor) and, the moment a loud sample
// arrives, paints the root window white and jumps the pointer to (x, y): a picture change
// and a cursor sample at the instant the sound is heard, give or take one audio period.
class FlashOnSound {
 public:
  FlashOnSound(int x, int y);
  ~FlashOnSound();
  bool ok() const;
  bool flashed() const;
  // How long after the sound could first have been heard the pointer jumped: this
  // watcher's own lateness, which a loaded machine stretches.
  double late_s() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program that records a take of its own (its arguments after the take's path),
// once it has printed its capture's process id; `error` says why not.
struct TakeChild {
  std::unique_ptr<core::Child> child;
  int capture_pid = 0;
  std::string error;
};
TakeChild start_take_child(const std::filesystem::path& take, const std::vector<std::string>& options,
                           bool with_input = false);

// A take recorded by a program of its own, killed with its ffmpeg after `run`, as a crash or
// a power loss would end it.
class KilledTake {
 public:
  // `while_recording` runs once the take has started, within its `run`; `smooth` records
  // the drawn-cursor kind of take.
  // With `capture_too` false only the program is killed, and the capture must end with
  // it: capture_lived() tells for how long it went on (it is killed after 5 s at most).
  KilledTake(const std::filesystem::path& take, std::chrono::milliseconds run, bool smooth = false,
             const std::function<void()>& while_recording = {}, bool capture_too = true);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  double recorded() const { return recorded_; }
  // Seconds from the start being asked for to the kill: more than any capture of the take
  // can hold, whatever the start's wait for its first frame took.
  double since_asked() const { return since_asked_; }
  // Seconds from the program's death to its capture's; none when it still ran after 5 s.
  std::optional<double> capture_lived() const { return capture_lived_; }

 private:
  double recorded_ = 0;
  double since_asked_ = 0;
  std::optional<double> capture_lived_;
  std::string error_;
};

// Runs a program to its end; true on exit code 0.
bool run_tool(const std::string& program, const std::vector<std::string>& args);
// Makes a video of `seconds` with ffmpeg's test source: plain MP4, or fragmented as a
// capture segment is written.
bool make_video(const std::string& path, double seconds, bool fragmented);
// Makes a WAV of a sine at `amplitude`.
bool make_tone_wav(const std::string& path, double seconds, double amplitude, int hz = 440);

}  // namespace testsupport
