// Starting a recording's capture: the first segment's ffmpeg with the early-exit check
// and the one fallback to libx264, the tracker and audio recorder beside it, and the
// routines every later capture shares (segment names, the early-exit check, the
// graceful stop).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/process.h"
#include "core/result.h"
#include <chrono>
#include <vector>

#include "janelas/records.h"
#include "recording/capture_gate.h"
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
  // When the user asked: the take's time 0 (its preparation is held picture).
  std::optional<core::Instant> asked;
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
// region or monitor, a folder that does not exist (the program makes none but its own
// hidden one inside the take's folder) and a path where something already stands (a
// take is never written over an earlier file or folder).
core::Result<void> validate_start_request(const StartRequest& req);

// What a monitor take captures, from the monitor as the system lists it now (the
// request's own rectangle may be stale or made up): the target and its desktop area.
struct MonitorArea {
  MonitorTarget target;
  janelas::MonitorGeom geom;  // also the video size
};
// The sentence when the monitor is not listed or the region does not lie on it.
core::Result<MonitorArea> monitor_capture_area(const janelas::MonitorGeom& asked,
                                               const std::optional<janelas::Region>& region,
                                               const std::vector<janelas::MonitorInfo>& monitors);

uint32_t clamp_fps(uint32_t fps);
// Rounded down to an even number, at least 2: 4:2:0 video has no odd sizes.
uint32_t even_size(uint32_t v);

struct SpawnedCapture {
  CaptureLogHandle log;  // its own capture log
  std::unique_ptr<core::Child> child;
  core::Instant started;  // taken just before the process was started
  int64_t started_wall_us = 0;  // the wall clock beside it, microseconds since 1970
  SharedCounter latency;  // the future latencia_direta, written by the statistics reader
};

// Deletes the statistics files that earlier recordings left in the temporary folder
// (names beginning exactly "ondararec_enc_" and ending ".txt", unwritten for a minute);
// failures are ignored.
inline constexpr std::chrono::minutes kEncoderStatsLeftOver{1};
void delete_old_encoder_stats();

// Starts segment 0's ffmpeg (with encoder statistics) and its statistics reader.
// Starts a segment's ffmpeg (with encoder statistics where it writes them) and the reader
// that estimates when its first frame was captured.
core::Result<SpawnedCapture> spawn_capture_ffmpeg(const std::string& segment, uint32_t fps,
                                                  const CaptureTarget& target, uint32_t w, uint32_t h,
                                                  uint32_t draw_mouse, const std::string& encoder,
                                                  bool scale = false);

// A segment's ffmpeg started ahead of its resume, waiting at its gate (capture_gate.h)
// before it opens the screen. Ending it ends that ffmpeg.
struct StandbyCapture {
  StandbyCapture() = default;
  StandbyCapture(StandbyCapture&&) = default;
  StandbyCapture& operator=(StandbyCapture&&) = delete;
  ~StandbyCapture();
  std::vector<std::string> args;  // what it runs (its segment's path among them), graph written out
  std::string graph;              // what the gate hands over
  std::unique_ptr<CaptureGate> gate;
  SpawnedCapture spawned;         // its clock is set when the gate opens
  std::optional<std::filesystem::path> stats;
};

// Where a standby capture is put once it runs; a capture that comes after it was given
// up ends at once.
struct StandbySlot {
  // The capture if it is there; either way, none is kept after this.
  std::shared_ptr<StandbyCapture> take();
  // False when it was given up meanwhile: the capture is then the caller's to end.
  bool put(std::shared_ptr<StandbyCapture>& capture);

 private:
  std::mutex mu_;
  bool given_up_ = false;
  std::shared_ptr<StandbyCapture> ready_;
};

// Starts the ffmpeg of the segment at `segment` to wait at a gate; none where the system
// has no gate or it could not start (the resume then starts the capture whole).
std::shared_ptr<StandbyCapture> spawn_standby_capture(const std::string& segment, uint32_t fps,
                                                      const CaptureTarget& target, uint32_t w, uint32_t h,
                                                      uint32_t draw_mouse, const std::string& encoder, bool scale);

// Opens the gate when the capture waiting there is the one asked for now (the same
// arguments, the screen's area included), its clock starting now, as
// spawn_capture_ffmpeg's does at the spawn; none when it is not, and it is ended.
std::optional<SpawnedCapture> open_standby_capture(std::shared_ptr<StandbyCapture> standby,
                                                   const std::string& segment, uint32_t fps,
                                                   const CaptureTarget& target, uint32_t w, uint32_t h,
                                                   uint32_t draw_mouse, const std::string& encoder, bool scale);


// How long a capture may go without writing its first frame and without reporting any
// progress; one that does counts as failed. While it reports progress (a busy machine
// encodes its first fragment slowly) it is given up to kFirstFrameOuterLimit.
inline constexpr std::chrono::milliseconds kFirstFrameLimit{10000};
inline constexpr std::chrono::milliseconds kFirstFrameOuterLimit{60000};

// Why a capture's start failed: it ended (the reason from the capture log), or it wrote
// no frame within the limit.
struct CaptureStartFailure {
  bool exited = false;
  std::string reason;
};
// A capture that ends within this long after its start failed to start; one still
// running then is answered as started.
inline constexpr std::chrono::milliseconds kEarlyExitWait{400};
// However late the spawn, ffmpeg is given at least this long after it to fail in.
inline constexpr std::chrono::milliseconds kEarlyExitFloor{300};
// The instant a start's early-exit wait counts from: the press, as the user's timer does,
// so that the work before the spawn (on a busy machine, 100 ms and more) does not delay
// the answer, yet never so early that ffmpeg has less than kEarlyExitFloor after its spawn.
core::Instant early_exit_from(core::Instant asked, core::Instant spawned);
// The failure, with the reason from the capture log, when the child ends within `wait`
// of `started` (the instant it was spawned: work done after the spawn counts in it).
std::optional<CaptureStartFailure> wait_early_exit(core::Child& child, const std::filesystem::path& log,
                                                   core::Instant started,
                                                   std::chrono::milliseconds wait = kEarlyExitWait);
// Waits until the segment file holds its first finished fragment (a frame really on
// disk): none then; the failure when the child ends first, when `limit` passes without
// the child's `progress` counter moving, or at `outer`. The child is left as it is.
std::optional<CaptureStartFailure> wait_first_frame(core::Child& child, const std::string& segment,
                                                    const std::filesystem::path& log,
                                                    const SharedCounter& progress = nullptr,
                                                    std::chrono::milliseconds limit = kFirstFrameLimit,
                                                    std::chrono::milliseconds outer = kFirstFrameOuterLimit);
// Once a capture has written its first frame: the milliseconds from its spawn (the
// wall clock then, in microseconds since 1970) to that frame's capture, when its input
// stamps frames with the wall clock and has said so in its capture log.
std::optional<uint64_t> logged_first_frame_latency_ms(const std::filesystem::path& log, int64_t spawned_wall_us);
// Ends a capture that failed to start, at once (it holds nothing worth a graceful
// stop), and deletes its segment file.
void abandon_capture(std::unique_ptr<core::Child> child, const std::string& segment);

// "q" on its input, at most 15 s, then a kill; releases the child.
void stop_ffmpeg_gracefully(std::unique_ptr<core::Child> child);

// A capture log as text; empty when it cannot be read or is not UTF-8.
std::string read_capture_log(const std::filesystem::path& log);
// The first line of `log` containing one of `keywords` (ASCII case ignored), trimmed;
// `fallback` when none does.
std::string log_reason(std::string_view log, std::initializer_list<std::string_view> keywords,
                       std::string_view fallback);

// Asks ffmpeg, on a thread of its own, what the first start would otherwise ask while
// the user waits (the H.264 encoder that works, whether it writes encoder statistics),
// and connects to the sound service: the start then answers once its capture runs, and
// its sound begins at once.
void warm_capture_probes();

// The blocking start of a recording: a Recording whose segment 0 runs, or the answer.
core::Result<Recording> start_capture_session(const StartRequest& req);
// The same with a given first encoder (the session's H.264 encoder).
core::Result<Recording> start_capture_session_with(const StartRequest& req, const std::string& encoder);

}  // namespace recording
