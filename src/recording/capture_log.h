// The log of one capture run (a segment's ffmpeg or the frame-rate probe's): its standard
// error, in a file of its own in the temporary folder, "ondararec_ffmpeg_{pid}_{n}.log"
// with the process id and the process's run number. Another capture, of this program or
// of another copy of it, never empties or writes it, so the early-exit check, the first
// frame's latency and the watchdog read what their own ffmpeg said. When the run is done
// with (its last holder lets it go), its log replaces "ondararec_ffmpeg.log" in the
// temporary folder in one step, whole: that name always holds the log of the latest
// capture run that ended, for a person who looks.
#pragma once

#include <filesystem>
#include <memory>

namespace recording {

class CaptureLog {
 public:
  // A new name of this process; nothing is created yet.
  static std::shared_ptr<const CaptureLog> make();
  explicit CaptureLog(std::filesystem::path path) : path_(std::move(path)) {}
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;
  // Moves the log into place as capture_log_path() (failures are ignored: the log is
  // then deleted rather than left behind).
  ~CaptureLog();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
using CaptureLogHandle = std::shared_ptr<const CaptureLog>;

// "ondararec_ffmpeg.log" in the temporary folder: the latest ended capture run's log.
std::filesystem::path capture_log_path();

// Deletes the run logs (and the mixes' own logs, "ondararec_mux_{pid}_{n}.log") that
// copies of the program no longer running left in the temporary folder (a crash leaves
// its last one); failures are ignored.
void delete_left_capture_logs();

}  // namespace recording
