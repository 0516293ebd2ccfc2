#include "recording/capture_start.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/device_path.h"
#include "core/files.h"
#include "core/process_id.h"
#include "core/text.h"
#include "janelas/monitors.h"
#include "janelas/readying.h"
#include "recording/audio_capture.h"
#include "recording/audio_source.h"
#include "recording/capture_args.h"
#include "recording/capture_readers.h"
#include "recording/ffmpeg_encoder.h"
#include "recording/ffmpeg_features.h"
#include "recording/finish.h"
#include "recording/segment_join.h"
#include "recording/take_clock.h"
#include "recording/take_files.h"
#include "recording/tracker.h"

namespace recording {

namespace fs = std::filesystem;
using core::Err;

core::Result<void> validate_take_path(const std::string& path) {
  const Err bad("O caminho da gravação precisa ser o de um arquivo local, completo e sem caracteres de controle.");
  if (path.empty() || core::sanitize_utf8(path) != path) return bad;
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return bad;
  // A network share is a folder like any other; a device or namespace path is none.
  if (core::is_device_or_namespace_path(path)) return bad;
  if (!core::is_absolute_path(path)) return bad;
  return {};
}

std::optional<std::string> fps_refusal(uint32_t fps) {
  if (fps >= 1 && fps <= kMaxOfferedFps) return std::nullopt;
  return "Taxa de quadros inválida (" + std::to_string(fps) + " fps): escolha uma de 1 a " +
         std::to_string(kMaxOfferedFps) + " fps.";
}

core::Result<void> validate_start_request(const StartRequest& req) {
  if (auto why = fps_refusal(req.fps)) return Err(*why);
  if (!req.janela) {
    if (req.region && (req.region->w == 0 || req.region->h == 0)) return Err("A região escolhida está vazia.");
    if (!req.region && (req.monitor.w == 0 || req.monitor.h == 0)) return Err("O monitor escolhido não tem dimensão.");
  }
  std::error_code ec;
  const fs::path folder = core::u8path(req.path).parent_path();
  if (folder.empty() || !fs::is_directory(folder, ec))
    return Err("A pasta da gravação não existe: " + core::path_utf8(folder) + ". Escolha uma pasta que já exista.");
  // The take, and the first segments that ffmpeg would write over, beside it.
  for (const std::string& p : {req.path, segment_path(req.path, 0), segment_path(req.path, 1)})
    if (core::exists_quietly(p))
      return Err("Já existe um arquivo ou pasta com o nome dessa gravação; a gravação não vai substituí-lo.");
  return {};
}

core::Result<MonitorArea> monitor_capture_area(const janelas::MonitorGeom& asked,
                                               const std::optional<janelas::Region>& region,
                                               const std::vector<janelas::MonitorInfo>& monitors) {
  const janelas::MonitorInfo* found = nullptr;
  for (const auto& m : monitors)
    if (m.geom.adapter == asked.adapter && m.geom.output == asked.output) {
      found = &m;
      break;
    }
  if (!found) return Err("O monitor escolhido não está mais ligado; escolha outro.");
  const janelas::MonitorGeom* mon = &found->geom;
  MonitorArea a;
  a.target = MonitorTarget{mon->adapter, mon->output, std::nullopt, *mon, found->rotation};
  if (!region) {
    a.geom = janelas::MonitorGeom{mon->adapter, mon->output, mon->x, mon->y, even_size(mon->w), even_size(mon->h)};
    return a;
  }
  janelas::Region r = *region;
  r.w = even_size(r.w);
  r.h = even_size(r.h);
  if (r.x < 0 || r.y < 0 || int64_t(r.x) + r.w > int64_t(mon->w) || int64_t(r.y) + r.h > int64_t(mon->h))
    return Err("A região escolhida não fica dentro do monitor; escolha uma área na tela.");
  a.target.region = r;
  a.geom = janelas::MonitorGeom{mon->adapter, mon->output, int32_t(int64_t(mon->x) + r.x),
                                int32_t(int64_t(mon->y) + r.y), r.w, r.h};
  return a;
}

uint32_t clamp_fps(uint32_t fps) { return std::clamp<uint32_t>(fps, 10, 240); }

uint32_t even_size(uint32_t v) { return std::max<uint32_t>(v & ~uint32_t(1), 2); }

std::string read_capture_log(const fs::path& log) {
  auto text = core::read_file_head(log, kCaptureLogReadLimit);
  if (!text || core::sanitize_utf8(*text) != *text) return {};
  return std::move(*text);
}

std::string log_reason(std::string_view log, std::initializer_list<std::string_view> keywords,
                       std::string_view fallback) {
  while (!log.empty()) {
    const size_t nl = log.find('\n');
    std::string_view line = log.substr(0, nl);
    log = nl == std::string_view::npos ? std::string_view() : log.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string lower(line);
    std::transform(lower.begin(), lower.end(), lower.begin(), core::ascii_lower);
    for (std::string_view k : keywords)
      if (lower.find(k) != std::string::npos) return std::string(core::trim_unicode_ws(line));
  }
  return std::string(fallback);
}

std::optional<CaptureStartFailure> wait_first_frame(core::Child& child, const std::string& segment,
                                                    const fs::path& log, const SharedCounter& progress,
                                                    std::chrono::milliseconds limit, std::chrono::milliseconds outer) {
  const core::Instant start = core::clock().now();
  core::Instant moved = start;
  int64_t seen = progress ? progress->load() : 0;
  for (;;) {
    auto st = child.try_wait();
    if (st && st->has_value())
      return CaptureStartFailure{true, log_reason(read_capture_log(log), {"error", "invalid", "cannot"},
                                                  "o ffmpeg encerrou logo no início")};
    if (mp4_is_complete(core::u8path(segment))) return std::nullopt;
    const core::Instant now = core::clock().now();
    if (progress && progress->load() != seen) {
      seen = progress->load();
      moved = now;
    }
    if (now - moved >= limit || now - start >= outer)
      return CaptureStartFailure{false, "o ffmpeg não gravou nenhum quadro em " +
                                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()) +
                                            " s"};
    core::clock().sleep_for(std::chrono::milliseconds(20));
  }
}

core::Instant early_exit_from(core::Instant asked, core::Instant spawned) {
  return std::max(asked, spawned + -std::chrono::nanoseconds(kEarlyExitWait - kEarlyExitFloor));
}

std::optional<CaptureStartFailure> wait_early_exit(core::Child& child, const fs::path& log, core::Instant start,
                                                   std::chrono::milliseconds wait) {
  for (;;) {
    auto st = child.try_wait();
    if (!st || st->has_value())
      return CaptureStartFailure{true, log_reason(read_capture_log(log), {"error", "invalid", "cannot"},
                                                  "o ffmpeg encerrou logo no início")};
    if (core::clock().now() - start >= wait) return std::nullopt;
    core::clock().sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<uint64_t> logged_first_frame_latency_ms(const fs::path& log, int64_t spawned_wall_us) {
  auto first = wallclock_input_start_us(read_capture_log(log));
  if (!first) return std::nullopt;
  return uint64_t(input_start_latency_ms(*first, spawned_wall_us));
}

void abandon_capture(std::unique_ptr<core::Child> child, const std::string& segment) {
  if (child) {
    (void)child->kill();
    (void)child->wait();
  }
  core::remove_quietly(segment);
}

void stop_ffmpeg_gracefully(std::unique_ptr<core::Child> child) {
  if (!child) return;
  (void)child->write_stdin("q");
  child->close_stdin();
  const core::Instant deadline = core::clock().now() + std::chrono::seconds(15);
  for (;;) {
    auto st = child->try_wait();
    if (!st || st->has_value()) break;
    if (core::clock().now() >= deadline) {
      (void)child->kill();
      (void)child->wait();
      break;
    }
    core::clock().sleep_for(std::chrono::milliseconds(30));
  }
}

namespace {

CaptureArgs segment_capture_args(const std::string& segment, uint32_t fps, const CaptureTarget& target, uint32_t w,
                                 uint32_t h, uint32_t draw_mouse, const std::string& encoder, bool scale) {
  CaptureArgs a;
  a.out = segment;
  a.fps = fps;
  a.target = target;
  a.w = w;
  a.h = h;
  a.encoder = encoder;
  a.draw_mouse = draw_mouse;
  a.scale = scale;
  return a;
}

// A new statistics file's name when this ffmpeg is known to write them. Not yet known
// (the question is still being asked): the capture goes without, and its first frame is
// timed from its log where its input stamps frames with the clock.
std::optional<fs::path> stats_file_if_known() {
  if (!ffmpeg_writes_encoder_stats_if_known().value_or(false)) return std::nullopt;
  const uint64_t n = ENC_STATS_SEQ.fetch_add(1);
  return core::temp_dir() /
         ("ondararec_enc_" + std::to_string(core::current_process_id()) + "_" + std::to_string(n) + ".txt");
}

// The segment's clock starts now: the instant and the wall clock beside it.
void start_segment_clock(SpawnedCapture& s) {
  s.started = core::clock().now();
  s.started_wall_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The reader that estimates when the segment's first frame was captured.
void start_first_frame_reader(SpawnedCapture& s, const std::optional<fs::path>& stats) {
  s.latency = make_counter(-1);
  if (stats) {
    core::Thread::start("recording::encstats", [stats = *stats, start = s.started, latency = s.latency] {
      encoder_stats_reader(stats, start, latency);
    });  // detached: it ends by itself within 12 s
  } else {
    // Without encoder statistics the output time is all there is, and it lags by the
    // encoder's delay; an input stamped with the wall clock tells the capture time.
    core::Thread::start("recording::inputstart",
                        [start = s.started, wall = s.started_wall_us, log = s.log, latency = s.latency] {
                          input_start_reader(start, wall, log, latency);
                        });  // detached: it ends by itself within 5 s
  }
}

}  // namespace

core::Result<SpawnedCapture> spawn_capture_ffmpeg(const std::string& segment, uint32_t fps,
                                                  const CaptureTarget& target, uint32_t w, uint32_t h,
                                                  uint32_t draw_mouse, const std::string& encoder, bool scale) {
  CaptureArgs a = segment_capture_args(segment, fps, target, w, h, draw_mouse, encoder, scale);
  a.stats = stats_file_if_known();
  SpawnedCapture s;
  s.log = CaptureLog::make();
  auto cmd = capture_process(a, *s.log);
  if (!cmd) return Err(cmd.error());
  start_segment_clock(s);
  auto child = core::spawn(*cmd);
  if (!child) return Err("Falha ao iniciar o ffmpeg: " + child.error());
  s.child = std::move(*child);
  start_first_frame_reader(s, a.stats);
  return s;
}

StandbyCapture::~StandbyCapture() {
  if (!spawned.child) return;
  // It waits at its gate, before the screen or any file is opened: nothing to keep.
  (void)spawned.child->kill();
  (void)spawned.child->wait_for(std::chrono::seconds(2));
}

std::shared_ptr<StandbyCapture> StandbySlot::take() {
  std::lock_guard<std::mutex> l(mu_);
  given_up_ = true;
  return std::move(ready_);
}

bool StandbySlot::put(std::shared_ptr<StandbyCapture>& capture) {
  std::lock_guard<std::mutex> l(mu_);
  if (given_up_ || ready_) return false;
  ready_ = std::move(capture);
  return true;
}

std::shared_ptr<StandbyCapture> spawn_standby_capture(const std::string& segment, uint32_t fps,
                                                      const CaptureTarget& target, uint32_t w, uint32_t h,
                                                      uint32_t draw_mouse, const std::string& encoder, bool scale) {
  auto sb = std::make_shared<StandbyCapture>();
  sb->gate = make_capture_gate();
  if (!sb->gate) return nullptr;
  CaptureArgs a = segment_capture_args(segment, fps, target, w, h, draw_mouse, encoder, scale);
  a.stats = stats_file_if_known();
  sb->stats = a.stats;
  const CaptureSource source = capture_source(a.target, a.fps, a.w, a.h, a.draw_mouse);
  sb->args = capture_arguments(a, source, a.stats.has_value());
  sb->graph = capture_filter_graph(a, source);
  a.graph_script = sb->gate->path();
  sb->spawned.log = CaptureLog::make();
  auto cmd = capture_process(a, source, *sb->spawned.log);
  if (!cmd) return nullptr;
  auto child = core::spawn(*cmd);
  if (!child) return nullptr;
  sb->spawned.child = std::move(*child);
  return sb;
}

std::optional<SpawnedCapture> open_standby_capture(std::shared_ptr<StandbyCapture> sb, const std::string& segment,
                                                   uint32_t fps, const CaptureTarget& target, uint32_t w, uint32_t h,
                                                   uint32_t draw_mouse, const std::string& encoder, bool scale) {
  if (!sb || !sb->spawned.child) return std::nullopt;
  CaptureArgs a = segment_capture_args(segment, fps, target, w, h, draw_mouse, encoder, scale);
  a.stats = sb->stats;
  // A window that moved, a monitor turned or another encoder: the waiting capture is
  // not this one.
  if (capture_arguments(a, capture_source(a.target, a.fps, a.w, a.h, a.draw_mouse), a.stats.has_value()) != sb->args)
    return std::nullopt;
  SpawnedCapture s = std::move(sb->spawned);
  start_segment_clock(s);
  if (!sb->gate->open(sb->graph, *s.child)) {
    sb->spawned = std::move(s);  // ended with the standby
    return std::nullopt;
  }
  start_first_frame_reader(s, a.stats);
  return s;
}

void delete_old_encoder_stats() {
  std::error_code ec;
  fs::directory_iterator it(core::temp_dir(), ec);
  if (ec) return;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = core::sanitize_utf8(core::path_utf8(it->path().filename()));
    if (name.size() >= 14 && name.rfind("ondararec_enc_", 0) == 0 && name.compare(name.size() - 4, 4, ".txt") == 0) {
      // Another copy of the program may be recording: its ffmpeg keeps its own file fresh.
      std::error_code rm;
      const auto written = fs::last_write_time(it->path(), rm);
      if (!rm && written > fs::file_time_type::clock::now() - kEncoderStatsLeftOver) continue;
      fs::remove(it->path(), rm);
    }
  }
}

namespace {

// Until the session is handed over, a failure on the way (a panic included) must not
// leave the take's tracker running.
struct TrackerGuard {
  TrackerHandle handle;
  ~TrackerGuard() { discard(); }
  void discard() {
    if (handle) tracker_discard(*handle);
    handle.reset();
  }
};

}  // namespace

void warm_capture_probes() {
  // One thread each: on a busy machine every question takes seconds, and none of them
  // needs the answer of another.
  core::Thread::start("recording::probes", [] { (void)ffmpeg_writes_encoder_stats(); });
  core::Thread::start("recording::probes", [] { (void)H264_ENCODER(); });
  core::Thread::start("recording::probes", [] { (void)ffmpeg_lists(); });
  core::Thread::start("recording::probes", [] { warm_audio_host(); });
  // detached: the answers are kept where every start reads them
}

core::Result<Recording> start_capture_session(const StartRequest& req) {
  const bool window = req.janela.has_value();
  // A press that comes before ffmpeg has answered the program's questions does not wait
  // for them: it records with libx264, which every ffmpeg it accepts has, and a capture
  // that fails at once is then told by what that ffmpeg lacks.
  const auto* lists = ffmpeg_lists_if_known();
  if (lists)
    if (auto ok = ffmpeg_can_capture(window); !ok) return Err(ok.error());
  const std::string* chosen = h264_encoder_if_chosen();
  auto rec = start_capture_session_with(req, chosen ? *chosen : std::string("libx264"));
  if (!rec && !lists)
    if (auto ok = ffmpeg_can_capture(window); !ok) return Err(ok.error());
  return rec;
}

core::Result<Recording> start_capture_session_with(const StartRequest& req, const std::string& first_encoder) {
  const uint32_t fps = clamp_fps(req.fps);
  const uint32_t draw_mouse = req.smooth ? 0 : 1;

  Recording rec;  // holds the ffmpeg from its start on: dropped early, it ends that ffmpeg
  rec.output_path = req.path;
  rec.fps = req.fps;
  rec.smooth = req.smooth;
  rec.encoder = first_encoder;
  TrackTarget track;
  uint32_t w = 0, h = 0;
  if (req.janela) {
    auto area = janelas::prepare_window_for_capture(req.janela->hwnd);
    if (!area) return Err(area.error());
    w = even_size(area->w);
    h = even_size(area->h);
    rec.geom = janelas::MonitorGeom{0, 0, 0, 0, w, h};
    rec.target = CaptureTarget::window(*req.janela);
    track = TrackTarget{TrackTarget::Mode::window, req.janela->hwnd, w, h};
  } else {
    auto area = monitor_capture_area(req.monitor, req.region, janelas::list_monitors_dxgi());
    if (!area) return Err(area.error());
    w = area->geom.w;
    h = area->geom.h;
    rec.geom = area->geom;
    rec.target = CaptureTarget::monitor(area->target);
    track = TrackTarget{TrackTarget::Mode::area, 0, w, h};
  }
  rec.video_w = w;
  rec.video_h = h;
  const std::string seg0 = segment_path(req.path, 0);
  const std::string word = req.janela ? "a janela" : "o monitor";

  // The take's time 0: the start as it was asked. Sound and cursor run from it; the
  // picture is placed on it by when its frames were captured, and held before the first.
  rec.take_zero = req.asked.value_or(core::clock().now());
  rec.span_begin = rec.take_zero;
  rec.audio_capture = start_audio_recorder(req.mic, req.system, req.path, rec.take_zero);
  auto drop_sound = [&] {
    if (!rec.audio_capture) return;
    for (const auto& w : stop_audio_recorder(std::move(*rec.audio_capture))) core::remove_quietly(w.path);
    rec.audio_capture.reset();
    for (bool mic : {false, true}) core::remove_quietly(wav_path(req.path, mic));
    core::remove_quietly(pending_mix_path(req.path));
  };
  auto spawned = spawn_capture_ffmpeg(seg0, fps, rec.target, w, h, draw_mouse, rec.encoder);
  if (!spawned) {
    drop_sound();
    return Err(spawned.error());
  }
  // After the spawn, so that ffmpeg loads while the pointer's source opens; the track
  // counts from the take's time 0 all the same.
  TrackerGuard tracker{tracker_start(track, req.smooth, rec.take_zero)};
  // Earlier runs' leftovers, cleared inside the early-exit wait; neither is this run's own.
  delete_old_encoder_stats();
  delete_left_capture_logs();
  SharedCounter progress;
  SegmentClock clock0;
  // The progress reader runs from the spawn on: its first report times latencia_saida.
  auto take_over = [&](SpawnedCapture& s) {
    rec.capture_log = std::move(s.log);
    rec.ffmpeg_child = std::move(s.child);
    rec.segment_started = s.started;
    rec.latencia_direta = s.latency;
    clock0 = SegmentClock{s.started, s.started_wall_us, make_counter(-1), s.latency, 0};
    clock0.half_frame_us = half_frame_us(fps);
    rec.latencia_saida = make_counter(-1);
    progress = make_counter(0);
    rec.pipe_reader =
        start_pipe_reader(*rec.ffmpeg_child, rec.segment_started, progress, rec.latencia_saida, clock0.repeated);
  };
  auto give_up = [&] {
    abandon_capture(std::move(rec.ffmpeg_child), seg0);
    if (rec.pipe_reader) (void)rec.pipe_reader->join();
    rec.pipe_reader.reset();
    rec.capture_log.reset();  // its reason stays in place for a person to read
  };
  take_over(*spawned);

  // Answered as soon as the capture runs: the seconds before its first frame are held
  // picture inside the span, so the timer the page counts from the press is the take's.
  auto failed =
      wait_early_exit(*rec.ffmpeg_child, rec.capture_log->path(), early_exit_from(rec.take_zero, rec.segment_started));
  // A hardware encoder may take longer than that to give up on a broken driver, and its
  // one fallback is decided here: it is waited for until its first frame is on disk.
  if (!failed && rec.encoder != "libx264")
    failed = wait_first_frame(*rec.ffmpeg_child, seg0, rec.capture_log->path(), progress);
  if (failed && failed->exited && rec.encoder != "libx264") {
    // A hardware encoder that dies at once gets one retry in software; its own reason
    // is not reported. The take's clock runs on: its time so far is held picture.
    give_up();
    auto retry = spawn_capture_ffmpeg(seg0, fps, rec.target, w, h, draw_mouse, "libx264");
    if (!retry) {
      drop_sound();
      return Err(retry.error());
    }
    take_over(*retry);
    failed = wait_early_exit(*rec.ffmpeg_child, rec.capture_log->path(), rec.segment_started);
    if (!failed) rec.encoder = "libx264";
  }
  if (failed) {
    tracker.discard();
    give_up();
    drop_sound();
    return Err("Falha ao gravar " + word + ": " + failed->reason);
  }

  // From here on the take is kept if the program dies: its track and its clock go to the
  // journal too. Cursor and picture share the take's time 0: no start offset.
  tracker_keep_journal(*tracker.handle, req.path, JournalHeader{!req.smooth, req.fps, rec.geom},
                       [] { return uint32_t(0); });
  tracker_journal_note(*tracker.handle, journal_span_begin(rec.take_zero, rec.take_zero));
  tracker_journal_note(*tracker.handle, journal_segment(rec.take_zero, 0, clock0.started));
  // A source that cannot be opened is told to the page, never left to a silent take.
  if (rec.audio_capture) rec.audio_warnings = audio_open_failures(*rec.audio_capture, std::chrono::seconds(3));
  rec.session = REC_SESSION_SEQ.fetch_add(1) + 1;
  rec.segment_paths = {seg0};
  rec.segment_progress = {progress};
  rec.segment_clocks = {clock0};
  rec.start_ahead = true;
  rec.tracker = std::exchange(tracker.handle, nullptr);
  return rec;
}

}  // namespace recording
