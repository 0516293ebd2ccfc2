// The ffmpeg process that captures one segment (or the frame-rate probe's clip): screen
// source, the filters to system memory and the encoder's pixel format, the H.264 encoder
// with its quality arguments, constant frame rate, fragmented MP4 written fragment by
// fragment (a killed capture keeps its completed fragments), optional encoder statistics
// and progress reports on standard output.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process.h"
#include "core/result.h"
#include "recording/capture_log.h"
#include "recording/capture_source.h"
#include "recording/rec_state.h"

namespace recording {

struct CaptureArgs {
  std::string out;  // the file ffmpeg writes
  uint32_t fps = 30;
  CaptureTarget target;
  uint32_t w = 0;  // the video size
  uint32_t h = 0;
  std::string encoder;
  uint32_t draw_mouse = 1;  // 0 or 1
  uint64_t pad_ms = 0;      // cloned first frames at the start
  bool scale = false;       // scale every frame to w by h
  std::optional<std::filesystem::path> stats;  // encoder-statistics file
  // Where ffmpeg reads its filter graph from instead of its arguments (a capture gate).
  std::optional<std::filesystem::path> graph_script;
};

// How many threads the software encoder slices a captured frame among: enough for the
// picture's rate, and no more, since zero-latency slices wait for each other on every
// frame and, on a busy machine, for the slowest of them to be scheduled (x264's own
// choice, half as many again as the cores, left 1080p30 with most of its frames repeated
// beside busy loops).
uint32_t x264_capture_threads(uint32_t w, uint32_t h, uint32_t fps);

// The longest stretch of a segment not yet on disk as a finished fragment.
inline constexpr uint32_t kFragmentMicroseconds = 200000;

// How much of a capture log is read back: the reasons are in its first lines.
inline constexpr uint64_t kCaptureLogReadLimit = uint64_t(4) << 20;

// Creates or empties a file, opened so that it can be read, renamed and deleted while a
// child writes to it; the error is the system's text. One per system.
core::Result<void> empty_shared_file(const std::filesystem::path& p);

// Creates the run's own log (CaptureLog) and describes the process, its standard error
// going there; the error is the system's text for the log file. Starts nothing.
core::Result<core::SpawnOptions> capture_process(const CaptureArgs& a, const CaptureLog& log);
// The same for a source already asked of the system.
core::Result<core::SpawnOptions> capture_process(const CaptureArgs& a, const CaptureSource& source,
                                                 const CaptureLog& log);

// ---- the pure parts, for tests ------------------------------------------------------

// The argument vector for a given source. `with_stats` adds the encoder statistics
// (only when a.stats is set).
std::vector<std::string> capture_arguments(const CaptureArgs& a, const CaptureSource& source, bool with_stats);
std::string capture_filter_graph(const CaptureArgs& a, const CaptureSource& source);
// "1.234" for 1234 ms.
std::string seconds_3(uint64_t ms);

// Whether this ffmpeg can write encoder statistics (-stats_enc_pre); asked of the
// program once per process.
bool ffmpeg_writes_encoder_stats();
// The same once it has been answered; none while it is still being asked.
std::optional<bool> ffmpeg_writes_encoder_stats_if_known();
// Whether ffmpeg's full help text lists that option.
bool help_lists_option(const std::string& help, const std::string& option);

}  // namespace recording
