#include "recording/next_segment.h"

#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "janelas/monitors.h"
#include "recording/audio_capture.h"
#include "recording/capture_args.h"
#include "recording/capture_readers.h"
#include "recording/capture_start.h"
#include "recording/tracker.h"

namespace recording {

using core::Err;

std::string resume_failure_text(const std::string& segment, const std::string& reason,
                                const std::filesystem::path& log) {
  // ffmpeg names a full disk only in its log ("No space left on device"); its last
  // words ("Error initializing output stream") say nothing a user can act on.
  const auto text = core::read_file_head(log, uint64_t(1) << 20);
  const bool said_full = text && text->find("No space left on device") != std::string::npos;
  std::filesystem::path folder = core::u8path(segment).parent_path();
  std::error_code ec;
  const auto room = std::filesystem::space(folder.empty() ? std::filesystem::path(".") : folder, ec);
  if (said_full || (!ec && room.available < (uint64_t(4) << 20)))
    return "Não há espaço no disco para retomar a gravação: libere espaço em " + core::path_utf8(folder) +
           " e retome de novo. O que foi gravado até a pausa está guardado.";
  return "Falha ao retomar a gravação: " + reason;
}

ResumeParams resume_params(const Recording& r) {
  ResumeParams p;
  p.output_path = r.output_path;
  p.target = r.target;
  p.encoder = r.encoder;
  p.video_w = r.video_w;
  p.video_h = r.video_h;
  p.n = r.segment_paths.size();
  p.fps = r.fps;
  p.smooth = r.smooth;
  return p;
}

uint64_t usable_latency_ms(const Recording& r) {
  const int64_t direta = r.latencia_direta ? r.latencia_direta->load() : -1;
  const int64_t saida = r.latencia_saida ? r.latencia_saida->load() : -1;
  return usable_video_latency_ms(choose_video_latency(direta, saida));
}

uint64_t segment_latency_ms(const Recording& r) {
  return r.segment_latency_ms ? *r.segment_latency_ms : usable_latency_ms(r);
}

uint64_t segment_start_pad_ms(const Recording& r) {
  using namespace std::chrono;
  if (!r.paused_at) return 0;
  int64_t last_us = r.segment_progress.empty() ? 0 : r.segment_progress.back()->load();
  if (last_us < 1) last_us = 0;
  // Beyond this the gap is 0 whatever the rest; keeps the sum inside nanoseconds.
  last_us = std::min<int64_t>(last_us, int64_t(1) << 50);
  nanoseconds covered = microseconds(last_us) - milliseconds(int64_t(std::min<uint64_t>(r.segment_pad_ms, 1ull << 40)));
  if (covered < nanoseconds(0)) covered = nanoseconds(0);
  const core::Instant t0 = r.segment_started + milliseconds(segment_latency_ms(r)) + covered;
  const uint64_t gap = *r.paused_at > t0 ? r.paused_at->millis_since(t0) : 0;
  if (gap < 150) return 0;
  return std::min<uint64_t>(gap, 120000);
}

core::Result<bool> validate_capture_target(TargetSystem& sys, CaptureTarget& target, uint32_t video_w,
                                           uint32_t video_h, bool allow_restore) {
  if (janelas::JanelaAlvo* win = target.as_window()) {
    janelas::WindowSystem& ws = *sys.windows;
    if (!ws.exists(win->hwnd) || !ws.is_visible(win->hwnd)) {
      if (win->exe.empty()) return Err("a janela gravada não existe mais");
      auto handles = ws.top_level_windows();
      auto found = janelas::refind_window(ws, handles, ws.own_process_id(), *win);
      if (!found) return Err("a janela gravada não existe mais");
      win->hwnd = *found;
    }
    if (ws.is_minimized(win->hwnd)) {
      if (!allow_restore) return Err("minimizada");
      auto area = janelas::prepare_window_for_capture(ws, win->hwnd);
      if (!area) return Err(area.error());
    }
    return false;
  }
  MonitorTarget& m = std::get<MonitorTarget>(target.what);
  if (m.region) return false;
  for (const auto& info : sys.monitors()) {
    if (info.geom.adapter == m.adapter && info.geom.output == m.output) {
      m.rotation = info.rotation;  // turned meanwhile: the next segment is upright too
      return info.geom.w != video_w || info.geom.h != video_h;
    }
  }
  return false;  // no longer attached: treated as unchanged
}

core::Result<bool> validate_capture_target(CaptureTarget& target, uint32_t video_w, uint32_t video_h,
                                           bool allow_restore) {
  std::unique_ptr<janelas::WindowSystem> windows;
  if (target.is_window()) windows = janelas::make_window_system();
  TargetSystem sys{windows.get(), [] { return janelas::list_monitors_dxgi(); }};
  return validate_capture_target(sys, target, video_w, video_h, allow_restore);
}

namespace {

}  // namespace

core::Result<NextSegment> start_next_segment(const std::string& output_path, uint64_t n, uint32_t fps,
                                             const CaptureTarget& target, uint32_t w, uint32_t h,
                                             const std::string& encoder, bool smooth, uint64_t pad_ms, bool scale) {
  NextSegment seg;
  seg.path = segment_path(output_path, n);
  CaptureArgs a;
  a.out = seg.path;
  a.fps = clamp_fps(fps);
  a.target = target;
  a.w = w;
  a.h = h;
  a.encoder = encoder;
  a.draw_mouse = smooth ? 0 : 1;
  a.pad_ms = pad_ms;
  a.scale = scale;
  seg.log = CaptureLog::make();
  auto cmd = capture_process(a, *seg.log);
  if (!cmd) return Err(cmd.error());
  // What a file left under this name holds must not pass for this capture's frames.
  core::remove_quietly(seg.path);
  const int64_t spawned_wall_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto child = core::spawn(*cmd);
  if (!child) return Err("Falha ao retomar: " + child.error());
  seg.started = core::clock().now();
  seg.child = std::move(*child);
  seg.progress = make_counter(0);
  seg.pipe_reader = start_pipe_reader(*seg.child, seg.started, seg.progress, nullptr);
  // Resumed only once the segment's first frame is on disk.
  if (auto failed = wait_first_frame(*seg.child, seg.path, seg.log->path(), seg.progress)) {
    abandon_capture(std::move(seg.child), seg.path);
    if (seg.pipe_reader) (void)seg.pipe_reader->join();
    return Err(resume_failure_text(seg.path, failed->reason, seg.log->path()));
  }
  seg.latency_ms = logged_first_frame_latency_ms(seg.log->path(), spawned_wall_us);
  return seg;
}

void install_resumed_segment(Recording& r, NextSegment seg, CaptureTarget target, uint64_t pad_ms) {
  if (const auto* win = target.as_window(); win && r.tracker) tracker_set_window(*r.tracker, win->hwnd);
  r.target = std::move(target);
  // After a pause its stop thread owns the old ffmpeg; after a drop it has ended.
  r.ffmpeg_child = std::move(seg.child);
  r.capture_log = std::move(seg.log);
  r.segment_paths.push_back(seg.path);
  r.segment_progress.push_back(seg.progress);
  r.segment_started = seg.started;
  r.segment_pad_ms = pad_ms;
  r.segment_latency_ms = seg.latency_ms;
  r.pipe_reader = std::move(seg.pipe_reader);
  r.paused = false;
  r.capture_lost = false;
  r.paused_at.reset();
  // Sound and cursor go on where the new segment's first captured frame is.
  const core::Instant resume_at = seg.started + std::chrono::milliseconds(segment_latency_ms(r));
  if (r.audio_capture) add_paused_time(*r.audio_capture, resume_at);
  if (r.tracker) tracker_resume(*r.tracker, resume_at);
}

void discard_next_segment(NextSegment seg) {
  stop_ffmpeg_gracefully(std::move(seg.child));
  if (seg.pipe_reader) (void)seg.pipe_reader->join();
  core::remove_quietly(seg.path);
}

}  // namespace recording

namespace recording {

void StarterClaim::release(Recording& r) {
  if (!held_) return;
  held_ = false;
  if (r.session == session_ && r.segment_starter == who_) {
    r.segment_starter = SegmentStarter::None;
    r.pause_during_start = false;
  }
}

StarterClaim::~StarterClaim() {
  if (!held_) return;
  auto g = state_->lock();  // a poisoned lock still hands out its value
  if (g.guard && (**g).has_value()) release(***g);
  held_ = false;
}

}  // namespace recording
