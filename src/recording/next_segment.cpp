#include "recording/next_segment.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "janelas/monitors.h"
#include "recording/audio_capture.h"
#include "recording/capture_args.h"
#include "recording/capture_readers.h"
#include "recording/capture_start.h"
#include "recording/tracker.h"

namespace recording {

using core::Err;

namespace {

// Where the finish and the resume ask how much room a folder has; empty: the file system.
FreeSpaceSource g_free_space;

std::filesystem::path folder_of(const std::string& segment) {
  std::filesystem::path folder = core::u8path(segment).parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

std::string no_room_to_resume_text(const std::filesystem::path& folder) {
  return "Não há espaço no disco para retomar a gravação: libere espaço em " + core::path_utf8(folder) +
         " e retome de novo. O que foi gravado até a pausa está guardado.";
}

}  // namespace

void install_free_space_source(FreeSpaceSource source) { g_free_space = std::move(source); }

std::optional<uint64_t> free_space(const std::filesystem::path& folder) {
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
  if (g_free_space) return g_free_space(where);
  std::error_code ec;
  const auto space = std::filesystem::space(where, ec);
  if (ec) return std::nullopt;
  return space.available;
}

bool disk_is_full(const std::filesystem::path& folder) {
  const auto room = free_space(folder);
  return room && *room < kFullDiskBytes;
}

std::string resume_failure_text(const std::string& segment, const std::string& reason,
                                const std::filesystem::path& log) {
  // ffmpeg names a full disk only in its log ("No space left on device"); its last
  // words ("Error initializing output stream") say nothing a user can act on.
  const auto text = core::read_file_head(log, uint64_t(1) << 20);
  const bool said_full = text && text->find("No space left on device") != std::string::npos;
  const std::filesystem::path folder = folder_of(segment);
  if (said_full || disk_is_full(folder)) return no_room_to_resume_text(folder);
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

void open_span(Recording& r, core::Instant at) {
  if (r.span_begin) return;
  r.span_begin = at;
  if (r.audio_capture) add_paused_time(*r.audio_capture, at);
  if (r.tracker) {
    tracker_resume(*r.tracker, at);
    tracker_journal_note(*r.tracker, journal_span_begin(r.take_zero, at));
  }
}

void close_span(Recording& r, core::Instant at) {
  if (!r.span_begin) return;
  r.spans.push_back({*r.span_begin, std::max(at, *r.span_begin)});
  r.span_begin.reset();
  if (r.audio_capture) mark_paused(*r.audio_capture, at);
  if (r.tracker) {
    tracker_pause(*r.tracker, at);
    tracker_journal_note(*r.tracker, journal_span_end(r.take_zero, at));
  }
}

void measure_segment_origin(const SegmentClock& c, const std::filesystem::path& log) {
  if (!c.origin_us || c.origin_us->load() >= 0) return;
  // The wall-clock stamp of its first grab, against the wall clock read beside its start;
  // a grab on a beat stands for the half frame before it.
  if (auto first = wallclock_input_start_us(read_capture_log(log))) {
    c.origin_us->store(std::clamp<int64_t>(*first - c.started_wall_us - c.half_frame_us, 0, int64_t(60'000'000)));
    return;
  }
  // The desktop sources stamp frames from their own first one; the earliest frame that
  // reached the encoder bounds when that one was captured.
  if (c.stats_ms && c.stats_ms->load() >= 0) c.origin_us->store(c.stats_ms->load() * 1000);
}

core::Instant segment_origin(const SegmentClock& c) {
  const int64_t us = c.origin_us ? c.origin_us->load() : -1;
  return c.started + std::chrono::microseconds(std::max<int64_t>(us, 0));
}

void stop_capture_at(std::unique_ptr<core::Child> child, const SegmentClock& c, const SharedCounter& progress,
                     core::Instant target, const std::filesystem::path& log) {
  if (!child) return;
  const core::Instant began = core::clock().now();
  core::Instant moved = began;
  int64_t seen = progress ? progress->load() : 0;
  for (;;) {
    auto st = child->try_wait();
    if (!st || st->has_value()) break;
    measure_segment_origin(c, log);
    const core::Instant now = core::clock().now();
    const int64_t out = progress ? progress->load() : 0;
    if (out != seen) seen = out, moved = now;
    if (catch_up_step(segment_origin(c), out, target, began, moved, now) != CatchUp::wait) break;
    core::clock().sleep_for(std::chrono::milliseconds(20));
  }
  stop_ffmpeg_gracefully(std::move(child));
  measure_segment_origin(c, log);
}

std::vector<PlacedSegment> placed_segments(const Recording& r) {
  std::vector<PlacedSegment> out;
  for (size_t i = 0; i < r.segment_paths.size(); ++i) {
    // Every segment is listed, so the join still has it when its clock is not known.
    const SegmentClock c = i < r.segment_clocks.size() ? r.segment_clocks[i] : SegmentClock{r.take_zero};
    const int64_t out_us = i < r.segment_progress.size() && r.segment_progress[i] ? r.segment_progress[i]->load() : 0;
    out.push_back({r.segment_paths[i], c.span, segment_origin(c),
                   std::chrono::microseconds(std::max<int64_t>(out_us, 0)),
                   uint64_t(std::max<int64_t>(c.repeated ? c.repeated->load() : 0, 0))});
  }
  return out;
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
  for (const auto& info : sys.monitors()) {
    if (info.geom.adapter == m.adapter && info.geom.output == m.output) {
      // Turned or moved meanwhile: the next segment is upright too, and is taken from
      // where the output is now; its rectangle and its turn go together.
      m.rotation = info.rotation;
      m.desktop = info.geom;
      return !m.region && (info.geom.w != video_w || info.geom.h != video_h);
    }
  }
  return false;  // no longer attached: treated as unchanged, where it last was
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
                                             const std::string& encoder, bool smooth, uint64_t pad_ms, bool scale,
                                             bool until_first_frame, std::shared_ptr<StandbyCapture> standby) {
  (void)pad_ms;  // the take's clock holds the picture instead
  NextSegment seg;
  seg.path = segment_path(output_path, n);
  // ffmpeg finds a full disk only once its first frame is encoded, which on a busy
  // machine comes after the early-exit wait: asked first, the answer is the disk's.
  if (const auto folder = folder_of(seg.path); disk_is_full(folder)) return Err(no_room_to_resume_text(folder));
  // What a file left under this name holds must not pass for this capture's frames.
  core::remove_quietly(seg.path);
  const uint32_t draw_mouse = smooth ? 0 : 1;
  std::optional<SpawnedCapture> waiting =
      open_standby_capture(std::move(standby), seg.path, clamp_fps(fps), target, w, h, draw_mouse, encoder, scale);
  core::Result<SpawnedCapture> spawned =
      waiting ? core::Result<SpawnedCapture>(std::move(*waiting))
              : spawn_capture_ffmpeg(seg.path, clamp_fps(fps), target, w, h, draw_mouse, encoder, scale);
  if (!spawned) {
    std::string why = spawned.error();
    const std::string prefix = "Falha ao iniciar o ffmpeg: ";
    if (why.rfind(prefix, 0) == 0) return Err("Falha ao retomar: " + why.substr(prefix.size()));
    return Err(why);
  }
  seg.log = std::move(spawned->log);
  seg.child = std::move(spawned->child);
  seg.started = spawned->started;
  seg.clock.started = spawned->started;
  seg.clock.started_wall_us = spawned->started_wall_us;
  seg.clock.stats_ms = spawned->latency;
  seg.clock.half_frame_us = half_frame_us(clamp_fps(fps));
  seg.progress = make_counter(0);
  seg.pipe_reader = start_pipe_reader(*seg.child, seg.started, seg.progress, nullptr, seg.clock.repeated);
  // Answered as soon as it runs: a capture that dies at once is still caught here; the
  // seconds before its first frame are held picture inside the span.
  auto failed = until_first_frame ? wait_first_frame(*seg.child, seg.path, seg.log->path(), seg.progress)
                                  : wait_early_exit(*seg.child, seg.log->path(), seg.started);
  if (failed) {
    abandon_capture(std::move(seg.child), seg.path);
    if (seg.pipe_reader) (void)seg.pipe_reader->join();
    return Err(resume_failure_text(seg.path, failed->reason, seg.log->path()));
  }
  return seg;
}

std::shared_ptr<StandbyCapture> take_standby(Recording& r) {
  auto slot = std::exchange(r.standby, nullptr);
  return slot ? slot->take() : nullptr;
}

void start_standby_capture(Recording& r) {
  (void)take_standby(r);
  if (!r.start_ahead) return;
  const ResumeParams p = resume_params(r);
  auto slot = std::make_shared<StandbySlot>();
  r.standby = slot;
  core::Thread::start("recording::standby", [slot, p] {
    CaptureTarget target = p.target;
    // Nothing is restored for it: a minimized window waits for the resume to do that.
    auto scale = validate_capture_target(target, p.video_w, p.video_h, false);
    if (!scale) return;
    auto sb = spawn_standby_capture(segment_path(p.output_path, p.n), clamp_fps(p.fps), target, p.video_w, p.video_h,
                                    p.smooth ? 0 : 1, p.encoder, *scale);
    if (sb) (void)slot->put(sb);  // one that came too late ends here
  });  // detached: it ends by itself once its ffmpeg is started
}

void install_resumed_segment(Recording& r, NextSegment seg, CaptureTarget target, uint64_t pad_ms) {
  if (const auto* win = target.as_window(); win && r.tracker) tracker_set_window(*r.tracker, win->hwnd);
  r.target = std::move(target);
  // After a pause its stop thread owns the old ffmpeg; after a drop it has ended.
  r.ffmpeg_child = std::move(seg.child);
  r.capture_log = std::move(seg.log);
  seg.clock.span = r.spans.size();  // the open one
  if (r.tracker)
    tracker_journal_note(*r.tracker, journal_segment(r.take_zero, r.segment_paths.size(), seg.clock.started));
  r.segment_paths.push_back(seg.path);
  r.segment_progress.push_back(seg.progress);
  r.segment_clocks.push_back(seg.clock);
  r.segment_started = seg.started;
  r.segment_pad_ms = pad_ms;
  // The previous segment's reader ends with its ffmpeg, which its stop thread ends.
  if (r.pipe_reader) r.stop_threads.push_back(std::move(*r.pipe_reader));
  r.pipe_reader = std::move(seg.pipe_reader);
  r.paused = false;
  r.capture_lost = false;
  r.paused_at.reset();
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
