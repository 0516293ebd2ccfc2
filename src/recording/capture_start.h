// Starting a recording's capture: the first segment's ffmpeg with the early-exit check
// and the one fallback to libx264, the tracker and audio recorder beside it, and the
// routines every later capture shares (segment names, the early-exit check, the
// graceful stop).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/process.h"
#include "core/result.h"
#include "janelas/records.h"
#include "recording/rec_state.h"
#include "recording/take_files.h"

namespace recording {

// The arguments of start_recording as the page sends them.
struct StartRequest {
  std::string path;
  uint32_t fps = 30;
  janelas::MonitorGeom monitor;
  bool smooth = false;
  std::optional<janelas::Region> region;
  std::optional<janelas::JanelaAlvo> janela;
  bool mic = false;
  bool system = false;
};

// Numbers the encoder-statistics files of the process from 0.
inline std::atomic<uint64_t> ENC_STATS_SEQ{0};


// The take's path goes into ffmpeg's output argument: only an absolute path to a local
// file, without control characters, is accepted.
core::Result<void> validate_take_path(const std::string& path);

// The highest rate the pages offer (a divisor of the monitor's refresh, 24 to 120, or
// the refresh itself below that).
inline constexpr uint32_t kMaxOfferedFps = 120;
// The sentence refusing a frame rate no page offers (0 or above kMaxOfferedFps); none
// for one it may send.
std::optional<std::string> fps_refusal(uint32_t fps);
// What start_recording refuses before anything starts: a rate no page offers, an empty
// region or monitor, and a path where something already stands (a take is never
// written over an earlier file or folder).
core::Result<void> validate_start_request(const StartRequest& req);

uint32_t clamp_fps(uint32_t fps);
// Rounded down to an even number, at least 2: 4:2:0 video has no odd sizes.
uint32_t even_size(uint32_t v);

struct SpawnedCapture {
  std::unique_ptr<core::Child> child;
  core::Instant started;  // taken just before the process was started
  SharedCounter latency;  // the future latencia_direta, written by the statistics reader
};

// Deletes the statistics files that earlier recordings left in the temporary folder
// (names beginning exactly "ondararec_enc_" and ending ".txt"); failures are ignored.
void delete_old_encoder_stats();

// Starts segment 0's ffmpeg (with encoder statistics) and its statistics reader.
core::Result<SpawnedCapture> spawn_capture_ffmpeg(const std::string& segment, uint32_t fps,
                                                  const CaptureTarget& target, uint32_t w, uint32_t h,
                                                  uint32_t draw_mouse, const std::string& encoder);

// Waits 400 ms: none while the child runs, else the reason found in the capture log.
std::optional<std::string> check_early_exit(core::Child& child);

// "q" on its input, at most 15 s, then a kill; releases the child.
void stop_ffmpeg_gracefully(std::unique_ptr<core::Child> child);

// The capture log as text; empty when it cannot be read or is not UTF-8.
std::string read_capture_log();
// The first line of `log` containing one of `keywords` (ASCII case ignored), trimmed;
// `fallback` when none does.
std::string log_reason(std::string_view log, std::initializer_list<std::string_view> keywords,
                       std::string_view fallback);

// The blocking start of a recording: a Recording whose segment 0 runs, or the answer.
core::Result<Recording> start_capture_session(const StartRequest& req);
// The same with a given first encoder (the session's H.264 encoder).
core::Result<Recording> start_capture_session_with(const StartRequest& req, const std::string& encoder);

// The process id of this program.
uint32_t current_process_id();

}  // namespace recording
