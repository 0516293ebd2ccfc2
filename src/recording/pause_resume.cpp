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
  TrackerHandle tracker;
  {
    auto g = state.lock();
    if (!g) return Err(core::kPoisonedLockText);
    if (!(**g).has_value()) return Err(kNoRecording);
    Recording& r = ***g;
    // A segment being started now is discarded by its starter instead of installed.
    if (r.segment_starter != SegmentStarter::None) r.pause_during_start = true;
    if (r.paused) return {};
    r.paused = true;
    if (r.capture_lost) return {};  // the watchdog already paused audio and tracker
    if (r.audio_capture) mark_paused(*r.audio_capture);
    r.paused_at = core::clock().now();
    // The stop thread's handle goes into the recording before the lock is released, so
    // a stop that comes right after still waits for this ffmpeg before it joins.
    if (auto child = std::move(r.ffmpeg_child)) {
      r.stop_threads.push_back(RecThread::start(
          "recording::stop", [child = std::move(child)]() mutable { stop_ffmpeg_gracefully(std::move(child)); }));
    }
    tracker = r.tracker;
  }
  if (tracker) tracker_pause(*tracker);
  return {};
}

void join_segment_stops(std::vector<RecThread> stops, std::optional<RecThread> reader) {
  for (auto& t : stops) (void)t.join();
  if (reader) (void)reader->join();
}

namespace {

struct Resuming {
  ResumeParams params;
  uint64_t session = 0;
  std::vector<RecThread> stops;
  std::optional<RecThread> reader;
};

// Step one of a resume: the parameters, the threads to join and the right to start the
// segment. None with `answer` set when the resume ends here.
std::optional<Resuming> begin_resume(RecState& state, core::Result<void>& answer) {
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
        return std::nullopt;
      }
      if (r.segment_starter == SegmentStarter::None) {
        r.segment_starter = SegmentStarter::Resume;
        r.pause_during_start = false;
        Resuming res;
        res.params = resume_params(r);
        res.session = r.session;
        res.stops = std::move(r.stop_threads);
        r.stop_threads.clear();
        res.reader = std::move(r.pipe_reader);
        r.pipe_reader.reset();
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
  core::Result<void> answer;
  auto res = begin_resume(state, answer);
  if (!res) return answer;
  StarterClaim claim(state, res->session, SegmentStarter::Resume);

  if (!res->stops.empty() || res->reader) {
    // The pool takes copyable work: the handles travel in shared boxes.
    auto stops = std::make_shared<std::vector<RecThread>>(std::move(res->stops));
    auto reader = std::make_shared<std::optional<RecThread>>(std::move(res->reader));
    auto joined = core::block_on_pool([stops, reader] { join_segment_stops(std::move(*stops), std::move(*reader)); });
    if (!joined) return Err(joined.error());
  }

  uint64_t pad = 0;
  {
    auto g = state.lock();
    if (!g) return Err(core::kPoisonedLockText);
    if (!(**g).has_value() || (***g).session != res->session) return Err(kNoRecording);
    Recording& r = ***g;
    if (r.pause_during_start) {
      claim.release(r);
      return {};  // paused again meanwhile: stays paused
    }
    pad = segment_start_pad_ms(r);
  }

  const ResumeParams& p = res->params;
  auto started = core::block_on_pool([p, pad]() -> core::Result<Started> {
    CaptureTarget target = p.target;
    auto scale = validate_capture_target(target, p.video_w, p.video_h, true);
    if (!scale) return Err(scale.error());
    auto seg = start_next_segment(p.output_path, p.n, p.fps, target, p.video_w, p.video_h, p.encoder, p.smooth, pad,
                                  *scale);
    if (!seg) return Err(seg.error());
    return Started{std::move(*seg), std::move(target)};
  });
  if (!started) return Err(started.error());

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
      install_resumed_segment(***g, std::move(started->seg), std::move(started->target), pad);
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
