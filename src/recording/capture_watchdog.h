// The capture watchdog of one recording: every 250 ms it reports a minimised or
// restored window target and, when the segment's ffmpeg has ended on its own, reports
// the drop and restarts the capture in a new segment, retrying with a growing delay
// until one runs or the user pauses or stops.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "host/app.h"
#include "recording/next_segment.h"
#include "recording/rec_state.h"

namespace recording {

using EventSink = std::function<void(std::string_view event, const Json& payload)>;

// What the watchdog asks of the system; tests script their own.
struct WatchdogSystem {
  std::function<bool(uint64_t hwnd)> is_minimized;
  std::function<core::Result<bool>(CaptureTarget& target, uint32_t w, uint32_t h)> validate;  // no restoring
  std::function<core::Result<NextSegment>(const ResumeParams& p, const CaptureTarget& target, uint64_t pad, bool scale)>
      start_next;
  std::function<std::string(const std::filesystem::path& log)> read_log;
};
// The real system: the window system made on the watchdog's own thread, ffmpeg, the log.
WatchdogSystem system_watchdog();

// Starts the watchdog thread; it is never joined and ends when the recording is gone.
void start_capture_watchdog(host::App& app, uint64_t session);

// The loop; returns when `state` no longer holds the recording numbered `session`.
void capture_watchdog(RecState& state, uint64_t session, const EventSink& emit, WatchdogSystem sys);

// The delay after the k-th failed restart attempt (k from 1).
std::chrono::milliseconds restart_delay(uint64_t k);

}  // namespace recording
