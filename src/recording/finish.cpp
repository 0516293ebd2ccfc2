#include "recording/finish.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/files.h"
#include "core/mp4_probe.h"
#include "core/poison.h"
#include "core/runtime.h"
#include "recording/audio_mix.h"
#include "recording/capture_start.h"
#include "recording/next_segment.h"
#include "recording/segment_join.h"
#include "recording/take_claim.h"
#include "recording/take_files.h"
#include "recording/track_file.h"
#include "recording/track_journal.h"
#include "recording/tracker.h"

namespace recording {

namespace fs = std::filesystem;

namespace {

// Finishes under way anywhere in the process; quitting waits until there are none.
std::mutex g_finishing_mu;  // guards g_finishing
std::condition_variable g_finishing_cv;
int g_finishing = 0;

class FinishTicket {
 public:
  FinishTicket() {
    std::lock_guard<std::mutex> l(g_finishing_mu);
    ++g_finishing;
  }
  ~FinishTicket() {
    {
      std::lock_guard<std::mutex> l(g_finishing_mu);
      --g_finishing;
    }
    g_finishing_cv.notify_all();
  }
  FinishTicket(const FinishTicket&) = delete;
  FinishTicket& operator=(const FinishTicket&) = delete;
};

void wait_for_finishes() {
  std::unique_lock<std::mutex> l(g_finishing_mu);
  g_finishing_cv.wait(l, [] { return g_finishing == 0; });
}

void emit_path(host::App* app, const char* event, const std::string& path) {
  if (!app) return;
  try {
    app->emit(event, core::json::Json(path));
  } catch (...) {
    // An event that cannot be sent changes nothing on disk.
  }
}

void append_latency_log(int64_t direta, int64_t saida, const std::string& path) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  std::ofstream log(core::temp_dir() / "ondararec_latencia.log", std::ios::app | std::ios::binary);
  if (log) log << latency_log_line(secs, direta, saida, path);
}

std::string kept_video_text(const std::string& path, bool disk_full) {
  const auto tracks = core::probe_mp4_tracks(core::u8path(path));
  std::optional<double> seconds = tracks ? tracks->video_seconds : std::nullopt;
  if (!seconds || *seconds <= 0) seconds = core::probe_mp4_duration(core::u8path(path));
  std::string length;
  if (seconds && *seconds > 0) {
    const uint64_t s = uint64_t(*seconds + 0.5);
    length = " (" + std::to_string(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60) + " de vídeo)";
  }
  return std::string(disk_full ? "O disco encheu durante a gravação. " : "") + "O vídeo foi guardado em " + path +
         length + ".";
}

}  // namespace

bool room_to_join(const std::vector<std::string>& segments, const std::string& take) {
  const auto usable = complete_segments(segments);
  if (usable.size() < 2) return true;
  uint64_t bytes = 0;
  for (const auto& s : usable)
    if (auto n = core::file_size(core::u8path(s))) bytes += *n;
  fs::path folder = core::u8path(take).parent_path();
  const auto available = free_space(folder);
  if (!available) return true;  // unknown: the join finds out
  // The index of the joined file and the file system's own blocks: a little more.
  return *available >= bytes + bytes / 50 + (uint64_t(1) << 20);
}

uint32_t start_offset_for(int64_t video_latency) {
  return uint32_t(usable_video_latency_ms(video_latency));
}

std::string latency_log_line(int64_t unix_seconds, int64_t direta, int64_t saida, const std::string& output_path) {
  return std::to_string(unix_seconds > 0 ? unix_seconds : 0) + "\tdireta=" + std::to_string(direta) +
         "\tsaida=" + std::to_string(saida) + "\t" + output_path + "\n";
}

std::optional<std::string> finish_recording(Recording rec, host::App* app) {
  return finish_take(std::move(rec), app).path;
}

FinishOutcome finish_take(Recording rec, host::App* app) {
  FinishTicket ticket;
  const ClaimRelease claim(rec.output_path);  // the name is free once all below is done
  FinishOutcome outcome;
  const int64_t direta = rec.latencia_direta ? rec.latencia_direta->load() : -1;
  const int64_t saida = rec.latencia_saida ? rec.latencia_saida->load() : -1;
  const std::string& asked = rec.output_path;

  // The take ends where the stop was asked: sound and cursor there at once, and the
  // capture is let catch up to it before it is ended.
  const core::Instant stop_at = rec.stop_asked ? *rec.stop_asked : core::clock().now();
  close_span(rec, stop_at);
  (void)take_standby(rec);  // a capture waiting for a resume that will not come
  if (rec.ffmpeg_child) {
    const SegmentClock clock = rec.segment_clocks.empty() ? SegmentClock{} : rec.segment_clocks.back();
    const SharedCounter progress = rec.segment_progress.empty() ? nullptr : rec.segment_progress.back();
    stop_capture_at(std::move(rec.ffmpeg_child), clock, progress, stop_at,
                    rec.capture_log ? rec.capture_log->path() : fs::path());
  }
  rec.capture_log.reset();  // its ffmpeg has ended: the log goes into place
  std::vector<WavInfo> wavs;
  const bool had_audio = rec.audio_capture.has_value();
  if (rec.audio_capture) {
    wavs = stop_audio_recorder(std::move(*rec.audio_capture), &outcome.audio_lost);
    rec.audio_capture.reset();
  }
  if (rec.tracker) tracker_stop(*rec.tracker);
  for (auto& t : rec.stop_threads)
    if (t.joinable()) (void)t.join();  // their panics change nothing here
  if (rec.pipe_reader && rec.pipe_reader->joinable()) (void)rec.pipe_reader->join();
  emit_path(app, "capture-stopped", asked);

  // Something may have appeared at the take's path while it recorded: it is never
  // replaced, the take goes to a free name beside it. With none, the segments and the
  // sound stay for recovery.
  const auto free = free_take_path(asked, "");
  if (!free) {
    if (rec.tracker) tracker_flush_journal(*rec.tracker);  // kept: recovery rebuilds the track
    return outcome;
  }
  const std::string& path = *free;
  outcome.path = path;

  // The recipe is on disk before the join and the mix begin, so a finish cut off on the
  // way leaves the take's sound to the recovery or to a later remux. Until the segments
  // are joined the take is the recovery's, which knows it by the name asked for: under a
  // free name the recipe stands under both names until then.
  const std::string pending = pending_mix_path(path);
  const std::string asked_recipe = pending_mix_path(asked);
  bool recipe_written = false;
  if (!wavs.empty()) {
    // The delays are on the take's clock, where the picture is too: no video latency.
    const std::string recipe = serialize_mux_pendente({0, wavs});
    recipe_written = write_side_file(pending, recipe).ok();
    if (path != asked) (void)write_side_file(asked_recipe, recipe);
  }
  // Without room for it the recipe the capture began stays, its latency left to the journal.
  const bool recipe_kept = recipe_written || (path == asked && core::exists_quietly(pending));
  // A capture whose sound came to nothing leaves no recipe.
  if (had_audio && wavs.empty()) core::remove_quietly(asked_recipe);

  if (!room_to_join(rec.segment_paths, path)) {
    // Every second on disk stays: the segments, the sound, its recipe and the journal,
    // all under the name asked for, where the recovery looks.
    outcome.segments_left = true;
    if (path != asked) core::remove_quietly(pending);
    outcome.sound_unoffered = !wavs.empty() && !core::exists_quietly(asked_recipe);
    if (rec.tracker) tracker_leave_journal(*rec.tracker);
    outcome.journal_left = core::exists_quietly(journal_path(asked));
    return outcome;
  }

  // With audio the mix writes the final file with its index at the front anyway.
  const Nanos frame = std::chrono::nanoseconds(1'000'000'000 / clamp_fps(rec.fps));
  const PicturePlan plan = join_segments_on_clock(rec.spans, placed_segments(rec), frame, path, wavs.empty());
  outcome.notice = held_picture_notice(plan);
  append_latency_log(direta, saida, path);
  // Joined, the segments are gone and the take under the free name has its own recipe:
  // the one under the name asked for (where something else now stands) goes.
  if (had_audio && path != asked &&
      std::none_of(rec.segment_paths.begin(), rec.segment_paths.end(),
                   [](const std::string& seg) { return core::exists_quietly(seg); }))
    core::remove_quietly(asked_recipe);

  if (!wavs.empty()) {
    // A second try only after a failure: a hung mix would hang again.
    bool timed_out = false;
    if (mux_audio_tracks(path, wavs, 0, &timed_out) || (!timed_out && mux_audio_tracks(path, wavs, 0))) {
      std::error_code ec;
      std::filesystem::remove(core::u8path(pending), ec);  // its recipe, or an older take's
    } else {
      outcome.sound_unoffered = !recipe_kept;
      outcome.sound_waiting = recipe_kept;
      emit_path(app, "mux-failed", path);
    }
  }

  std::optional<TrackData> data;
  if (rec.tracker) data = take_track_data(*rec.tracker);
  // Cursor and picture share the take's time 0.
  auto written = write_track_file(path, rec.fps, rec.geom, 0, std::move(data));
  if (!written) outcome.track_failure = written.error();
  if (rec.tracker) {
    // The journal serves a recovery only under the take's own name.
    if (outcome.track_failure && path == asked) {
      tracker_leave_journal(*rec.tracker);
      outcome.journal_left = core::exists_quietly(journal_path(asked));
    } else {
      tracker_end_journal(*rec.tracker);
    }
  }
  return outcome;
}

std::optional<std::string> finish_loss_text(const FinishOutcome& o, const std::string& asked) {
  std::string text;
  auto add = [&](const std::string& sentence) { text += (text.empty() ? "" : " ") + sentence; };
  if (o.segments_left)
    add("Não há espaço no disco para juntar os pedaços da gravação: eles ficaram guardados ao lado de " + asked +
        ". Libere espaço e recupere a gravação.");
  if (o.track_failure)
    add(o.journal_left ? "Não consegui salvar o rastro do cursor (" + *o.track_failure +
                             "): o que foi guardado dele durante a gravação volta quando houver espaço no disco."
                       : "Não consegui salvar o rastro do cursor: " + *o.track_failure + ".");
  if (o.sound_unoffered)
    add("Não consegui juntar o áudio nem guardar a receita para juntá-lo depois: os arquivos .wav ficaram ao lado "
        "do vídeo.");
  if (o.sound_waiting)
    add("Não consegui juntar o áudio ao vídeo: os arquivos .wav ficaram guardados ao lado dele; libere espaço no "
        "disco e use \"Juntar áudio\".");
  for (const auto& sentence : o.audio_lost) add(sentence);
  if (text.empty()) return std::nullopt;
  return text;
}

core::Result<core::json::Json> stop_recording(host::App& app, RecState& state) {
  const core::Instant stop_asked = core::clock().now();
  std::shared_ptr<Recording> rec;
  std::shared_ptr<FinishTicket> ticket;
  {
    auto g = state.lock();
    if (!g) return core::Err(core::kPoisonedLockText);
    if (!**g) return core::Err("Nenhuma gravação em andamento.");
    rec = std::make_shared<Recording>(std::move(***g));
    (**g).reset();
    rec->stop_asked = stop_asked;
    // Counted from the moment it leaves the state, so a quit cannot slip in between.
    ticket = std::make_shared<FinishTicket>();
  }
  const std::string asked = rec->output_path;
  auto done = core::block_on_pool([rec, ticket, app = &app] { return finish_take(std::move(*rec), app); });
  if (!done) return core::Err(done.error());
  if (!done->path) return core::Err("Já existem arquivos com o nome de " + asked + "; os pedaços da gravação ficaram para recuperar.");
  const std::string& path = *done->path;
  const auto lost = finish_loss_text(*done, asked);
  if (done->segments_left) return core::Err(*lost);
  auto size = core::file_size(core::u8path(path));
  if (!size || *size == 0) {
    // Sound, track and journal of a take without a picture serve nothing and would list
    // as a take to recover.
    for (const std::string& f : {path, wav_path(path, true), wav_path(path, false), pending_mix_path(path),
                                 sidecar_path(path), journal_path(path)})
      core::remove_quietly(f);
    return core::Err("A gravação não gerou o vídeo (o ffmpeg pode ter falhado).");
  }
  std::string text = path != asked ? "Já havia algo em " + asked + " ao fim da gravação; ela foi salva como " + path + "." : "";
  if (lost) {
    // What was kept first, then what was not, and why when the disk is the reason.
    const fs::path folder = core::u8path(path).parent_path();
    text += (text.empty() ? "" : " ") + kept_video_text(path, disk_is_full(folder)) + " " + *lost;
  }
  if (!text.empty()) return core::Err(text);
  core::json::Json answer = core::json::Json::object();
  answer["aviso"] = done->notice ? core::json::Json(*done->notice) : core::json::Json(nullptr);
  return answer;
}

void finish_before_quit(host::App& app) {
  if (app.states().has<RecState>()) {
    std::optional<Recording> rec;
    {
      auto g = app.state<RecState>().lock();
      if (g) {
        rec = std::move(**g);
        (**g).reset();
      }
    }
    if (rec) finish_recording(std::move(*rec), nullptr);
  }
  wait_for_finishes();
}

}  // namespace recording
