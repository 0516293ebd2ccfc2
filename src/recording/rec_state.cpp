#include "recording/rec_state.h"

namespace recording {

SharedCounter make_counter(int64_t initial) { return std::make_shared<std::atomic<int64_t>>(initial); }

namespace {

void end_held_ffmpeg(std::unique_ptr<core::Child>& child) {
  if (!child) return;
  (void)child->kill();
  (void)child->wait();
  child.reset();
}

}  // namespace

Recording& Recording::operator=(Recording&& o) noexcept {
  if (this == &o) return *this;
  end_held_ffmpeg(ffmpeg_child);
  ffmpeg_child = std::move(o.ffmpeg_child);
  audio_capture = std::move(o.audio_capture);
  tracker = std::move(o.tracker);
  output_path = std::move(o.output_path);
  segment_paths = std::move(o.segment_paths);
  segment_progress = std::move(o.segment_progress);
  stop_threads = std::move(o.stop_threads);
  target = std::move(o.target);
  segment_started = o.segment_started;
  paused_at = o.paused_at;
  encoder = std::move(o.encoder);
  latencia_saida = std::move(o.latencia_saida);
  latencia_direta = std::move(o.latencia_direta);
  session = o.session;
  geom = o.geom;
  video_w = o.video_w;
  video_h = o.video_h;
  segment_pad_ms = o.segment_pad_ms;
  pipe_reader = std::move(o.pipe_reader);
  fps = o.fps;
  smooth = o.smooth;
  paused = o.paused;
  capture_lost = o.capture_lost;
  segment_starter = o.segment_starter;
  pause_during_start = o.pause_during_start;
  return *this;
}

Recording::~Recording() { end_held_ffmpeg(ffmpeg_child); }

bool is_recording(RecState& state) {
  auto g = state.lock();
  if (!g) return false;
  return (**g).has_value();
}

}  // namespace recording
