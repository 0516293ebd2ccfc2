// Every segment after the first, whether a resume or the watchdog starts it: the start
// pad that makes up the video time the previous segment did not encode, the check of the
// capture target, the start of segment N and its installation into the recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/process.h"
#include "core/result.h"
#include "janelas/readying.h"
#include "janelas/records.h"
#include "janelas/window_system.h"
#include "recording/capture_start.h"
#include "recording/rec_state.h"
#include "core/thread.h"

namespace recording {

// A segment whose ffmpeg runs but which is not yet part of the recording.
struct NextSegment {
  CaptureLogHandle log;  // its own capture log, let go of after the child
  std::unique_ptr<core::Child> child;
  std::string path;
  core::Instant started;  // just before its ffmpeg was started
  SharedCounter progress;
  std::optional<core::Thread> pipe_reader;
  SegmentClock clock;  // its place on the take's clock (the span is set on installation)
};

// The free bytes of a folder ("" is the working folder), none when unknown. Tests install
// a source of their own; an empty one puts back the file system's answer.
using FreeSpaceSource = std::function<std::optional<uint64_t>(const std::filesystem::path& folder)>;
void install_free_space_source(FreeSpaceSource source);
std::optional<uint64_t> free_space(const std::filesystem::path& folder);
// Below this much room a folder's disk counts as full: no segment, mix or track fits.
inline constexpr uint64_t kFullDiskBytes = uint64_t(4) << 20;
bool disk_is_full(const std::filesystem::path& folder);

// The sentence for a segment that could not start: a full disk is named as such.
std::string resume_failure_text(const std::string& segment, const std::string& reason,
                                const std::filesystem::path& log);

// What a resume or a watchdog restart copies out of the recording under the lock.
struct ResumeParams {
  std::string output_path;
  CaptureTarget target;
  std::string encoder;
  uint32_t video_w = 0;
  uint32_t video_h = 0;
  uint64_t n = 0;  // the next segment number
  uint32_t fps = 0;
  bool smooth = false;
};
ResumeParams resume_params(const Recording& r);

// latencia_direta when measured, else latencia_saida, as `usable_video_latency_ms` takes it
// (for the latency log; nothing is placed by it).
uint64_t usable_latency_ms(const Recording& r);

// ---- the take's clock -------------------------------------------------------------------

// Opens a span at `at` (the instant the start or resume was asked): sound and cursor go
// on from it, and the take's journal has it. Nothing when one is open. Lock held.
void open_span(Recording& r, core::Instant at);
// Closes the open span at `at` (the instant the pause or stop was asked): sound and
// cursor stop there. Nothing when none is open. Lock held.
void close_span(Recording& r, core::Instant at);

// Reads when a segment's first frame was captured, once: from its capture log when its
// input stamps frames with the wall clock, else from the encoder-statistics estimate.
void measure_segment_origin(const SegmentClock& c, const std::filesystem::path& log);
// The instant of the segment's output time 0 (its start when not known).
core::Instant segment_origin(const SegmentClock& c);

// Lets the capture catch up to `target` (the asked pause or stop) by its own reported
// time, within the catch-up bound, then stops it gracefully; measures its origin on the
// way. Blocking.
void stop_capture_at(std::unique_ptr<core::Child> child, const SegmentClock& c, const SharedCounter& progress,
                     core::Instant target, const std::filesystem::path& log);

// The recording's segments placed on its clock, their lengths from their last reported
// output time.
std::vector<PlacedSegment> placed_segments(const Recording& r);

// What validate_capture_target asks of the system; tests script their own.
struct TargetSystem {
  janelas::WindowSystem* windows = nullptr;
  std::function<std::vector<janelas::MonitorInfo>()> monitors;
};

// The scale flag for the next segment, or the reason it cannot start. May replace the
// window handle inside `target`. Blocking; called without the lock.
core::Result<bool> validate_capture_target(CaptureTarget& target, uint32_t video_w, uint32_t video_h,
                                           bool allow_restore);
core::Result<bool> validate_capture_target(TargetSystem& sys, CaptureTarget& target, uint32_t video_w,
                                           uint32_t video_h, bool allow_restore);

// Starts segment n's ffmpeg and answers once it runs (the early-exit wait), or, with
// `until_first_frame` (a restart after a drop, which says the capture is back), once its
// first frame is on disk. A `standby` started for this very capture is let through its
// gate instead; any other is ended.
core::Result<NextSegment> start_next_segment(const std::string& output_path, uint64_t n, uint32_t fps,
                                             const CaptureTarget& target, uint32_t w, uint32_t h,
                                             const std::string& encoder, bool smooth, uint64_t pad_ms, bool scale,
                                             bool until_first_frame = false,
                                             std::shared_ptr<StandbyCapture> standby = nullptr);

// Gives up the recording's standby slot: the capture waiting there, if any (a late one
// ends by itself). Lock held.
std::shared_ptr<StandbyCapture> take_standby(Recording& r);

// Starts, at a pause, the ffmpeg the resume would start next, to wait at its gate; it goes
// into the recording's standby slot unless the resume or the stop took the slot first.
// Lock held.
void start_standby_capture(Recording& r);

// Makes `seg` the recording's current segment, in the open span. Called with the lock held.
void install_resumed_segment(Recording& r, NextSegment seg, CaptureTarget target, uint64_t pad_ms);

// A started segment that can no longer be installed: its ffmpeg stopped, its file gone.
void discard_next_segment(NextSegment seg);

}  // namespace recording

namespace recording {

// The right to start the next segment of one recording (`Recording::segment_starter`),
// taken under the lock. Given back under the lock with release(), or by the destructor
// (which locks, so it must never run while the caller holds the lock).
class StarterClaim {
 public:
  StarterClaim(RecState& state, uint64_t session, SegmentStarter who)
      : state_(&state), session_(session), who_(who) {}
  StarterClaim(const StarterClaim&) = delete;
  StarterClaim& operator=(const StarterClaim&) = delete;
  ~StarterClaim();
  void release(Recording& r);

 private:
  RecState* state_;
  uint64_t session_;
  SegmentStarter who_;
  bool held_ = true;
};

}  // namespace recording
