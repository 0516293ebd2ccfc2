// The running recording: the one `Recording` the process may hold, the lock around it
// (`RecState`, a managed state of the application) and the two process-wide values that
// guard a start. Lock rules: `RecState` is held for short sections only, never while a
// process is started or waited for, a thread is joined or a task waits on the blocking
// pool. Its holder may take the audio recorder's pause lock and the tracker's locks,
// never the reverse; the level-meter slot is never held together with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/busy.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/poison.h"
#include "core/process.h"
#include "core/thread.h"
#include "host/app.h"
#include "janelas/records.h"
#include "recording/audio_capture.h"
#include "recording/capture_log.h"
#include "recording/take_clock.h"
#include "recording/tracker.h"

namespace recording {

struct StandbySlot;

using core::json::Json;

// Counters shared with reader threads that run without the state lock.
using SharedCounter = std::shared_ptr<std::atomic<int64_t>>;
SharedCounter make_counter(int64_t initial);

// The longest start-up latency a reader stores: a busy machine's capture can take
// seconds to grab its first frame.
inline constexpr int64_t kMaxLatencyMs = 5000;

// The video latency as the start pad, the resume instant, the track's start offset and
// the sound's mix all take it: -1 (not measured) as 0, anything else within
// 0..kMaxLatencyMs. One rule for all four, or sound, picture and cursor part after a
// pause when a slow start lies outside a narrower one.
inline uint64_t usable_video_latency_ms(int64_t latency) {
  return uint64_t(latency < 0 ? 0 : latency > kMaxLatencyMs ? kMaxLatencyMs : latency);
}

// latencia_direta when measured (0 or more), else latencia_saida (-1 when neither was).
inline int64_t choose_video_latency(int64_t direta, int64_t saida) { return direta >= 0 ? direta : saida; }

// A monitor by adapter and output index, optionally a rectangle of it.
struct MonitorTarget {
  uint32_t adapter = 0;
  uint32_t output = 0;
  std::optional<janelas::Region> region;
  // The monitor's desktop rectangle when the recording started. Windows captures by
  // output index alone; the X11 source grabs by desktop position and falls back on this
  // when the output is no longer listed.
  janelas::MonitorGeom desktop;
  // Degrees clockwise the output turns its image (janelas::MonitorInfo::rotation): the
  // desktop duplication hands out the image unturned.
  uint32_t rotation = 0;
  friend bool operator==(const MonitorTarget&, const MonitorTarget&) = default;
};

// What a recording captures: a window or a monitor (with an optional region).
struct CaptureTarget {
  std::variant<janelas::JanelaAlvo, MonitorTarget> what;

  static CaptureTarget window(janelas::JanelaAlvo w) { return CaptureTarget{std::move(w)}; }
  static CaptureTarget monitor(MonitorTarget m) { return CaptureTarget{std::move(m)}; }

  bool is_window() const { return std::holds_alternative<janelas::JanelaAlvo>(what); }
  janelas::JanelaAlvo* as_window() { return std::get_if<janelas::JanelaAlvo>(&what); }
  const janelas::JanelaAlvo* as_window() const { return std::get_if<janelas::JanelaAlvo>(&what); }
  const MonitorTarget* as_monitor() const { return std::get_if<MonitorTarget>(&what); }
  friend bool operator==(const CaptureTarget&, const CaptureTarget&) = default;
};

// Where one segment lies on the take's clock.
struct SegmentClock {
  core::Instant started;        // just before its ffmpeg was started
  int64_t started_wall_us = 0;  // the wall clock beside it, microseconds since 1970
  // Microseconds from `started` to the capture of the frame at its output time 0; -1
  // while not known (the segment is then taken to begin at `started`).
  SharedCounter origin_us = make_counter(-1);
  // The encoder-statistics estimate of the same, in milliseconds (-1 while none), for a
  // source that does not name its first frame's time.
  SharedCounter stats_ms = make_counter(-1);
  size_t span = 0;  // the span it was captured in
  // Frames its ffmpeg repeated to keep the constant rate where the capture sent none:
  // picture on the take's clock that was not captured.
  SharedCounter repeated = make_counter(0);
  // Half a frame, for a source that grabs the screen on a fixed beat: a grab shows what
  // changed since the one before, so it is placed at the middle of that stretch rather
  // than at its end, which would show every change on average half a frame late.
  int64_t half_frame_us = 0;
};

inline int64_t half_frame_us(uint32_t fps) { return 500'000 / int64_t(fps ? fps : 1); }

// Who is starting the next segment of a recording, when one is being started.
enum class SegmentStarter { None, Resume, Watchdog };

struct Recording {
  // The current segment's own capture log (its ffmpeg's stderr); declared before the
  // child, so it is let go of only after the child.
  CaptureLogHandle capture_log;
  // The current segment's ffmpeg: stdin kept for the "q" of a graceful stop; stdout taken
  // by the progress reader; stderr goes to the capture log.
  std::unique_ptr<core::Child> ffmpeg_child;
  std::optional<AudioCapture> audio_capture;
  std::vector<std::string> audio_warnings;  // sources asked for that could not be opened
  // This take's cursor and marker tracker; the finish takes its data.
  TrackerHandle tracker;
  std::string output_path;  // exactly as start_recording received it
  std::vector<std::string> segment_paths;
  std::vector<SharedCounter> segment_progress;  // last out_time_us per segment
  std::vector<SegmentClock> segment_clocks;     // one per segment, in the same order
  // The take's clock: the recorded spans so far, and the start of the open one (none
  // while paused). The first span's start is the take's time 0.
  core::Instant take_zero;
  std::vector<ClockSpan> spans;
  std::optional<core::Instant> span_begin;
  // When the stop was asked; the finish ends the take there.
  std::optional<core::Instant> stop_asked;
  std::vector<core::Thread> stop_threads;  // stopping the ffmpeg of paused segments
  // While paused: where the next segment's ffmpeg, started to wait for the resume, is put.
  std::shared_ptr<StandbySlot> standby;
  // Whether a pause starts the resume's capture ahead: set by the start of a real capture.
  bool start_ahead = false;
  CaptureTarget target;
  core::Instant segment_started;
  std::optional<core::Instant> paused_at;
  std::string encoder;
  SharedCounter latencia_saida = make_counter(-1);
  SharedCounter latencia_direta = make_counter(-1);
  uint64_t session = 0;
  janelas::MonitorGeom geom;
  uint32_t video_w = 0;
  uint32_t video_h = 0;
  uint64_t segment_pad_ms = 0;
  std::optional<core::Thread> pipe_reader;
  uint32_t fps = 0;  // as requested; ffmpeg gets it clamped to 10..240
  bool smooth = false;
  bool paused = false;
  bool capture_lost = false;

  // Only one next segment is started at a time; a pause that arrives while one is being
  // started sets `pause_during_start`, and the start then discards its segment.
  SegmentStarter segment_starter = SegmentStarter::None;
  bool pause_during_start = false;

  Recording() = default;
  Recording(Recording&&) noexcept = default;
  Recording& operator=(Recording&& o) noexcept;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  // A recording dropped without a finish ends the ffmpeg it still holds rather than
  // leave it capturing with nobody to stop it.
  ~Recording();
};

// The managed state: a poisonable lock around the optional running recording.
struct RecState : core::Poisonable<std::optional<Recording>> {};

// Numbers recordings from 1; a watchdog runs only while its number is the stored one.
inline std::atomic<uint64_t> REC_SESSION_SEQ{0};
// Set while a start is under way; a second start is refused, not queued. The program
// counts as busy meanwhile.
inline core::BusyFlag REC_STARTING;

// The `is_recording` command: true while a recording is stored; false when none is or
// the lock is poisoned.
bool is_recording(RecState& state);

// The event sink handed to the watchdog: broadcasts to every page, ignores the outcome.
class emit_to_frontend {
 public:
  explicit emit_to_frontend(host::App& app) : app_(&app) {}
  void operator()(std::string_view event, const Json& payload) const { app_->emit(event, payload); }

 private:
  host::App* app_;  // the application lives for the whole process
};

}  // namespace recording
