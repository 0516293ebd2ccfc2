#include "recording/capture_watchdog.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "janelas/monitors.h"
#include "janelas/window_system.h"
#include "recording/audio_capture.h"
#include "recording/capture_start.h"
#include "recording/tracker.h"

namespace recording {

std::chrono::milliseconds restart_delay(uint64_t k) {
  return std::chrono::milliseconds(std::min<uint64_t>(300 * std::min<uint64_t>(k, 1000), 2000));
}

WatchdogSystem system_watchdog() {
  // A window system belongs to the thread that made it: made on first use, which is on
  // the watchdog's thread.
  auto windows = std::make_shared<std::unique_ptr<janelas::WindowSystem>>();
  auto ws = [windows]() -> janelas::WindowSystem& {
    if (!*windows) *windows = janelas::make_window_system();
    return **windows;
  };
  WatchdogSystem s;
  s.is_minimized = [ws](uint64_t hwnd) { return ws().is_minimized(hwnd); };
  s.validate = [ws](CaptureTarget& target, uint32_t w, uint32_t h) {
    TargetSystem sys{target.is_window() ? &ws() : nullptr, [] { return janelas::list_monitors_dxgi(); }};
    return validate_capture_target(sys, target, w, h, false);
  };
  s.start_next = [](const ResumeParams& p, const CaptureTarget& target, uint64_t pad, bool scale) {
    // "captura-voltou" is said once the capture really writes again.
    return start_next_segment(p.output_path, p.n, p.fps, target, p.video_w, p.video_h, p.encoder, p.smooth, pad,
                              scale, true);
  };
  s.read_log = [](const std::filesystem::path& log) { return read_capture_log(log); };
  return s;
}

namespace {

// The watched recording under a held lock, or null when it is gone (or the lock is
// poisoned): the watchdog's signal to end.
Recording* watched(RecState::LockResult& g, uint64_t session) {
  if (!g || !(**g).has_value() || (***g).session != session) return nullptr;
  return &***g;
}

// Restarts the capture after a drop; returns when a segment is installed, or when the
// recording is paused, resumed by someone else, stopped or replaced.
void restart_after_loss(RecState& state, uint64_t session, const EventSink& emit, WatchdogSystem& sys) {
  std::optional<core::Thread> reader;
  {
    auto g = state.lock();
    Recording* r = watched(g, session);
    if (!r) return;
    reader = std::move(r->pipe_reader);
    r->pipe_reader.reset();
  }
  // The dead segment's last output time is stored once its reader has ended. Its gap
  // stays in the take, held picture on the take's clock: nothing to pad.
  if (reader) (void)reader->join();
  const uint64_t pad = 0;
  for (uint64_t k = 0;;) {
    ResumeParams p;
    {
      auto g = state.lock();
      Recording* r = watched(g, session);
      if (!r || !r->capture_lost || r->paused || r->segment_starter != SegmentStarter::None) return;
      r->segment_starter = SegmentStarter::Watchdog;
      p = resume_params(*r);
    }
    bool started = false, installed = false;
    {
      StarterClaim claim(state, session, SegmentStarter::Watchdog);
      CaptureTarget target = p.target;
      auto scale = sys.validate(target, p.video_w, p.video_h);
      auto seg = scale ? sys.start_next(p, target, pad, *scale) : core::Result<NextSegment>(core::Err(scale.error()));
      if (seg) {
        started = true;
        auto g = state.lock();
        Recording* r = watched(g, session);
        if (r && r->capture_lost && !r->paused && !r->pause_during_start) {
          install_resumed_segment(*r, std::move(*seg), std::move(target), pad);
          claim.release(*r);
          installed = true;
        }
      }
      if (started && !installed) {
        // Paused, stopped or replaced meanwhile. The claim is held until the file is
        // gone, so a resume that takes the same segment number never loses its own.
        discard_next_segment(std::move(*seg));
      }
    }
    if (installed) emit("captura-voltou", Json(nullptr));
    if (started) return;
    // A failed attempt is silent; the pages keep showing the drop.
    core::clock().sleep_for(restart_delay(++k));
  }
}

}  // namespace

void capture_watchdog(RecState& state, uint64_t session, const EventSink& emit, WatchdogSystem sys) {
  enum class Shown { none, minimized, restored };
  Shown reported = Shown::none;  // the last reported minimised state
  for (;;) {
    core::clock().sleep_for(std::chrono::milliseconds(250));
    bool lost = false;
    std::optional<uint64_t> window;
    TrackerHandle tracker;
    CaptureLogHandle log;  // the ended capture's
    std::optional<SegmentClock> dropped;
    {
      auto g = state.lock();
      Recording* r = watched(g, session);
      if (!r) return;
      if (r->paused || r->capture_lost) continue;
      if (r->ffmpeg_child) {
        auto st = r->ffmpeg_child->try_wait();
        lost = !st || st->has_value();
      }
      if (lost) {
        r->ffmpeg_child.reset();  // it has ended: released, not waited for
        log = std::move(r->capture_log);
        r->capture_log.reset();
        r->capture_lost = true;
        r->paused_at = core::clock().now();
        // The user did not pause: the span goes on, sound and cursor with it; the
        // picture holds its last frame until the capture is back.
        if (!r->segment_clocks.empty()) dropped = r->segment_clocks.back();
      } else if (const auto* w = r->target.as_window()) {
        window = w->hwnd;
      }
    }
    if (lost) {
      if (dropped && log) measure_segment_origin(*dropped, log->path());
      const std::string text = sys.read_log(log ? log->path() : std::filesystem::path());
      emit("captura-caiu", Json(log_reason(text, {"error", "failed", "closed"}, "a captura parou")));
      log.reset();
      restart_after_loss(state, session, emit, sys);
      reported = Shown::none;
      continue;
    }
    if (!window) continue;
    const bool minimized = sys.is_minimized(*window);
    const Shown now = minimized ? Shown::minimized : Shown::restored;
    if (reported == Shown::none ? minimized : reported != now) emit("janela-minimizada", Json(minimized));
    reported = now;
  }
}

void start_capture_watchdog(host::App& app, uint64_t session) {
  host::App* a = &app;  // the application lives for the whole process
  core::Thread::start("recording::watchdog", [a, session] {
    if (!a->states().has<RecState>()) return;
    capture_watchdog(a->state<RecState>(), session, emit_to_frontend(*a), system_watchdog());
  });
}

}  // namespace recording
