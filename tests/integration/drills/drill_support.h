// What the failure drills share: their clock and report lines, a small disk of their
// own (a tmpfs in the drills' private mount namespace), the count of what a take kept,
// a take whose program is killed, a run of the command driver with a missing or hung
// ffmpeg, and the process's own memory, threads and descriptors.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/process.h"
#include "janelas/records.h"

namespace testsupport {

class PulseSession;
// The drills' one PulseAudio server (both sources open on its null sinks).
PulseSession& drill_pulse();

using Clock = std::chrono::steady_clock;

void wait_seconds(int s);
double seconds_since(Clock::time_point t);

// "drill <name>: recorded R s, kept K s"
void report(const std::string& drill, double recorded_s, double kept_s);

// A take with both sound sources; `smooth` records the drawn-cursor kind, which keeps a
// cursor track.
core::json::Json drill_start_args(const std::string& take, const janelas::MonitorGeom& m, bool smooth = false);

// The seconds a take kept: the finished take's length, else the sum of its segments'.
double kept_seconds(const std::filesystem::path& folder, const std::string& take);

class SmallDisk {
 public:
  SmallDisk(std::filesystem::path where, int megabytes);
  ~SmallDisk();
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }
  // Takes every free byte with one file.
  bool fill();
  void empty_filler();
  bool read_only(bool on);

 private:
  std::filesystem::path path_;
  std::string options_;
  std::string error_;
};


// No ffmpeg; one that never answers; the real one, whose audio mix reads its inputs at
// their own pace (as slow as a machine loaded many times over makes it).
enum class FakeFfmpeg { Missing, Hung, SlowMix };

// The command driver with that ffmpeg on its search path: start_recording, `record_ms`,
// stop_recording; at most two minutes more than the take in all.
class DriverRun {
 public:
  DriverRun(const janelas::MonitorGeom& m, const std::filesystem::path& folder, FakeFfmpeg ffmpeg,
            int record_ms = 2000);
  // When the slow mix began, as seconds since the driver started; none when it never ran.
  std::optional<double> mix_started_s() const { return mix_started_s_; }
  // Whether the pages heard "mux-failed".
  bool mux_failed() const { return output_.find("\"mux-failed\"") != std::string::npos; }
  bool finished() const { return finished_; }
  bool start_refused() const;
  // Whether start_recording or stop_recording answered an error sentence.
  bool refused() const;
  double start_answer_s() const { return start_answer_s_; }
  double total_s() const { return total_s_; }
  const std::string& output() const { return output_; }

 private:
  bool finished_ = false;
  double start_answer_s_ = 0;
  double total_s_ = 0;
  std::optional<double> mix_started_s_;
  std::string output_;
};
void report_answer(const std::string& drill, const DriverRun& run);

// A take with both sound sources recorded by a program of its own for `run`, stopped,
// and killed with everything it started at a moment of its finish, as a crash or a
// power loss would end it there.
enum class FinishMoment { capture_stopped, mixing };
class TakeKilledWhileFinishing {
 public:
  TakeKilledWhileFinishing(const std::filesystem::path& take, std::chrono::milliseconds run, FinishMoment at);
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  double recorded() const { return recorded_; }

 private:
  double recorded_ = 0;
  std::string error_;
};

// A take through the command driver with the real ffmpeg, as a quick user makes it:
// start_recording, `hold` of waiting, stop_recording.
struct DriverTake {
  bool started = false;  // start_recording answered ok
  bool stopped = false;  // stop_recording answered ok
  std::string output;    // the driver's lines
};
DriverTake driver_take(const std::string& take, const core::json::Json& start_args, std::chrono::milliseconds hold);

// Busy loops on every core, by stress-ng, for as long as it lives.
class CpuLoad {
 public:
  explicit CpuLoad(int workers);
  ~CpuLoad();
  bool ok() const { return child_ != nullptr; }

 private:
  std::unique_ptr<core::Child> child_;
};

struct ProcessFigures {
  long rss_kb = 0;
  int threads = 0;
  int descriptors = 0;
  static ProcessFigures now();
  std::string text() const;
};

}  // namespace testsupport
