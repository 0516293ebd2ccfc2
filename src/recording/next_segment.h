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
#include "recording/rec_state.h"
#include "recording/rec_thread.h"

namespace recording {

// A segment whose ffmpeg runs but which is not yet part of the recording.
struct NextSegment {
  CaptureLogHandle log;  // its own capture log, let go of after the child
  std::unique_ptr<core::Child> child;
  std::string path;
  core::Instant started;  // right after the spawn returned
  SharedCounter progress;
  std::optional<RecThread> pipe_reader;
  // Milliseconds from `started` to its first captured frame, when the input names it:
  // a busy machine may start this capture later than segment 0's.
  std::optional<uint64_t> latency_ms;
};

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

// latencia_direta when measured, else latencia_saida, as `usable_video_latency_ms` takes it.
uint64_t usable_latency_ms(const Recording& r);
// The current segment's: its own measured latency, else the usable one.
uint64_t segment_latency_ms(const Recording& r);

// Milliseconds of cloned first frames for the next segment. Called with the lock held.
uint64_t segment_start_pad_ms(const Recording& r);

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

// Starts segment n's ffmpeg and waits for its first frame on disk.
core::Result<NextSegment> start_next_segment(const std::string& output_path, uint64_t n, uint32_t fps,
                                             const CaptureTarget& target, uint32_t w, uint32_t h,
                                             const std::string& encoder, bool smooth, uint64_t pad_ms, bool scale);

// Makes `seg` the recording's current segment and resumes audio and tracker at its
// expected first frame. Called with the lock held.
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
