// The two readers that watch a capture ffmpeg: the progress reader (one per segment)
// follows the "-progress" lines on ffmpeg's standard output and keeps the segment's
// output time, measuring the start-up latency once on segment 0; the encoder-statistics
// reader follows segment 0's statistics file for the first seconds and keeps the best
// latency estimate. Both write shared counters with plain atomic stores. An ffmpeg
// without encoder statistics gets the input-start reader instead: an input that stamps
// its frames with the wall clock names its first frame's time in the capture log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/process.h"
#include "recording/rec_state.h"
#include "recording/capture_log.h"
#include "core/thread.h"

namespace recording {

// Takes the child's standard output and starts a progress reader on it; none (and no
// thread) when the output was already taken.
// `repeated` (when given) counts the frames ffmpeg repeated to fill its constant rate.
std::optional<core::Thread> start_pipe_reader(core::Child& child, core::Instant segment_start, SharedCounter progress,
                                           SharedCounter latency, SharedCounter repeated = nullptr);

// Reads the pipe to its end. After a read error or text that is not UTF-8 it stops
// interpreting but keeps draining, so ffmpeg never blocks on a full pipe.
void capture_pipe_reader(core::PipeReader& pipe, SharedCounter progress, core::Instant start, SharedCounter latency,
                         SharedCounter repeated = nullptr);

// Follows `file` from `start` for at most 12 s, or until a frame at 3 s or later.
void encoder_stats_reader(const std::filesystem::path& file, core::Instant start, SharedCounter latency);

// Follows the run's own capture log for at most 5 s (holding it meanwhile);
// `start_wall_us` is the wall clock read beside `start`, in microseconds since 1970.
void input_start_reader(core::Instant start, int64_t start_wall_us, CaptureLogHandle log, SharedCounter latency);

// ---- the line logic, driven by tests with their own instants --------------------------

// One progress line at instant `now`.
class ProgressLines {
 public:
  ProgressLines(SharedCounter progress, core::Instant start, SharedCounter latency, SharedCounter repeated = nullptr);
  void line(std::string_view text, core::Instant now);

 private:
  SharedCounter progress_;
  core::Instant start_;
  SharedCounter latency_;   // null when this segment measures none
  SharedCounter repeated_;  // "dup_frames": null when not counted
  bool measured_ = false;
};

// The statistics file's bytes, one round at a time.
class EncoderStatsLines {
 public:
  EncoderStatsLines(core::Instant start, SharedCounter latency);
  // Feeds what was read this round; `now` is measured once per round. False once a
  // frame at 3 s or later has been seen: the reader is done.
  bool round(std::string_view bytes, core::Instant now);

 private:
  core::Instant start_;
  SharedCounter latency_;
  std::string pending_;
  int64_t smallest_ = INT64_MAX;
};

// The wall-clock time (microseconds since 1970) of input 0's first frame, from the
// capture log's "Input #0, x11grab, from '...':" and the "Duration: ..., start: S, ..."
// line after it; none until both are there, or for an input whose times are not the
// wall clock.
std::optional<int64_t> wallclock_input_start_us(std::string_view log);

// The latency from that time and the wall clock at the start instant, clamped to 0..5000 ms.
int64_t input_start_latency_ms(int64_t input_start_us, int64_t start_wall_us);

// A signed decimal with an optional sign; none when the text is anything else.
std::optional<int64_t> parse_i64(std::string_view s);

}  // namespace recording
