#include "recording/pause_resume.h"

#include "core/poison.h"
#include "core/runtime.h"
#include "recording/audio_capture.h"
#include "recording/capture_start.h"
#include "recording/next_segment.h"
#include "recording/tracker.h"

namespace recording {

using core::Err;

namespace {

const char* const kNoRecording = "Nenhuma gravação em andamento.";

}  // namespace

core::Result<void> pause_recording(RecState& state) {
  const core::Instant asked = core::clock().now();
  auto g = state.lock();
  if (!g) return Err(core::kPoisonedLockText);
  if (!(**g).has_value()) return Err(kNoRecording);
  Recording& r = ***g;
  // A segment being started now is discarded by its starter instead of installed.
  if (r.segment_starter != SegmentStarter::None) r.pause_during_start = true;
  // The span ends where the pause was asked, whatever the capture is doing: starting,
  // lost or running.
  close_span(r, asked);
  if (r.paused) return {};
  r.paused = true;
  if (r.capture_lost) return {};
  r.paused_at = asked;
  // The stop thread's handle goes into the recording before the lock is released, so
  // a stop that comes right after still waits for this ffmpeg before it joins. It lets
  // the capture catch up to the pause before it ends it; the next segment need not
  // wait for that.
  if (auto child = std::move(r.ffmpeg_child)) {
    auto log = std::move(r.capture_log);
    r.capture_log.reset();
    auto reader = std::move(r.pipe_reader);
    r.pipe_reader.reset();
    const SegmentClock clock = r.segment_clocks.empty() ? SegmentClock{} : r.segment_clocks.back();
    const SharedCounter progress = r.segment_progress.empty() ? nullptr : r.segment_progress.back();
    const uint64_t n = r.segment_paths.size() - 1;
    r.stop_threads.push_back(core::Thread::start(
        "recording::stop", [child = std::move(child), log = std::move(log), reader = std::move(reader), clock,
                            progress, asked, n, tracker = r.tracker, zero = r.take_zero]() mutable {
          const std::filesystem::path log_path = log ? log->path() : std::filesystem::path();
          stop_capture_at(std::move(child), clock, progress, asked, log_path);
          if (reader) (void)reader->join();
          if (tracker && clock.origin_us->load() >= 0)
            tracker_journal_note(*tracker, journal_segment(zero, n, segment_origin(clock)));
        }));
  }
  // The resume's capture loads while the pause lasts, so its first frame comes at once.
  start_standby_capture(r);
  return {};
}

void join_segment_stops(std::vector<core::Thread> stops, std::optional<core::Thread> reader) {
  for (auto& t : stops) (void)t.join();
  if (reader) (void)reader->join();
}

namespace {

struct Resuming {
  ResumeParams params;
  uint64_t session = 0;
  std::vector<core::Thread> stops;
  std::optional<core::Thread> reader;
  std::shared_ptr<StandbyCapture> standby;
};

// Step one of a resume: the parameters, the threads to join and the right to start the
// segment. None with `answer` set when the resume ends here.
std::optional<Resuming> begin_resume(RecState& state, core::Result<void>& answer, core::Instant asked) {
  for (;;) {
    {
      auto g = state.lock();
      if (!g) {
        answer = Err(core::kPoisonedLockText);
        return std::nullopt;
      }
      if (!(**g).has_value()) {
        answer = Err(kNoRecording);
        return std::nullopt;
      }
      Recording& r = ***g;
      if (!r.paused) return std::nullopt;
      if (r.segment_starter == SegmentStarter::Resume) {
        // An earlier resume is starting the segment; this one overrules a pause that
        // came in between.
        r.pause_during_start = false;
        open_span(r, asked);
        return std::nullopt;
      }
      if (r.segment_starter == SegmentStarter::None) {
        r.segment_starter = SegmentStarter::Resume;
        r.pause_during_start = false;
        // The span begins where the resume was asked: sound and cursor go on at once,
        // and the picture is held until the new capture's first frame.
        open_span(r, asked);
        Resuming res;
        res.params = resume_params(r);
        res.session = r.session;
        res.standby = take_standby(r);
        return res;
      }
    }
    // A watchdog restart that began before the pause is being discarded; it uses the
    // same segment number, so wait until its file is gone.
    auto waited = core::block_on_pool([] { core::clock().sleep_for(std::chrono::milliseconds(20)); });
    if (!waited) {
      answer = Err(waited.error());
      return std::nullopt;
    }
  }
}

struct Started {
  NextSegment seg;
  CaptureTarget target;
};

}  // namespace

core::Result<void> resume_recording(RecState& state) {
  const core::Instant asked = core::clock().now();
  core::Result<void> answer;
  auto res = begin_resume(state, answer, asked);
  if (!res) return answer;
  StarterClaim claim(state, res->session, SegmentStarter::Resume);
  // A resume that does not get its capture going leaves the recording paused: the span
  // it opened ends where it failed, its picture held, its sound kept.
  auto back_to_pause = [&](Recording& r) {
    if (!r.pause_during_start) close_span(r, core::clock().now());
  };

  const ResumeParams& p = res->params;
  auto started = core::block_on_pool([p, standby = std::move(res->standby)]() mutable -> core::Result<Started> {
    CaptureTarget target = p.target;
    auto scale = validate_capture_target(target, p.video_w, p.video_h, true);
    if (!scale) return Err(scale.error());
    auto seg = start_next_segment(p.output_path, p.n, p.fps, target, p.video_w, p.video_h, p.encoder, p.smooth, 0,
                                  *scale, false, std::move(standby));
    if (!seg) return Err(seg.error());
    return Started{std::move(*seg), std::move(target)};
  });
  if (!started) {
    auto g = state.lock();
    if (g && (**g).has_value() && (***g).session == res->session) back_to_pause(***g);
    return Err(started.error());
  }

  core::Result<void> outcome;
  bool install = false;
  {
    auto g = state.lock();
    if (!g) {
      outcome = Err(core::kPoisonedLockText);
    } else if (!(**g).has_value() || (***g).session != res->session) {
      // Stopped (or replaced by another recording) while this segment started.
      outcome = Err(kNoRecording);
    } else if ((***g).pause_during_start) {
      outcome = {};
    } else {
      install_resumed_segment(***g, std::move(started->seg), std::move(started->target), 0);
      claim.release(***g);
      install = true;
    }
  }
  if (!install) {
    auto seg = std::make_shared<NextSegment>(std::move(started->seg));
    (void)core::block_on_pool([seg] { discard_next_segment(std::move(*seg)); });
  }
  return outcome;
}

}  // namespace recording
