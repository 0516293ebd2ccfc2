// What the failure drills share: their clock and report lines, a small disk of their
// own (a tmpfs in the drills' private mount namespace), the count of what a take kept,
// a take whose program is killed, a run of the command driver with a missing or hung
// ffmpeg, and the process's own memory, threads and descriptors.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/process.h"
#include "janelas/records.h"

namespace testsupport {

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


enum class FakeFfmpeg { Missing, Hung };

// The command driver with no ffmpeg, or one that never answers, on its search path:
// start_recording, two seconds, stop_recording; at most two minutes in all.
class DriverRun {
 public:
  DriverRun(const janelas::MonitorGeom& m, const std::filesystem::path& folder, FakeFfmpeg ffmpeg);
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
  std::string output_;
};
void report_answer(const std::string& drill, const DriverRun& run);

struct ProcessFigures {
  long rss_kb = 0;
  int threads = 0;
  int descriptors = 0;
  static ProcessFigures now();
  std::string text() const;
};

}  // namespace testsupport
