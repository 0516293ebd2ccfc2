#include "recording/finish.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/files.h"
#include "core/poison.h"
#include "core/runtime.h"
#include "recording/audio_mix.h"
#include "recording/capture_start.h"
#include "recording/segment_join.h"
#include "recording/track_file.h"

namespace recording {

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

}  // namespace

int64_t choose_video_latency(int64_t direta, int64_t saida) { return direta >= 0 ? direta : saida; }

uint32_t start_offset_for(int64_t video_latency) {
  return uint64_t(video_latency) < 2001 ? uint32_t(video_latency) : 0;
}

std::string latency_log_line(int64_t unix_seconds, int64_t direta, int64_t saida, const std::string& output_path) {
  return std::to_string(unix_seconds > 0 ? unix_seconds : 0) + "\tdireta=" + std::to_string(direta) +
         "\tsaida=" + std::to_string(saida) + "\t" + output_path + "\n";
}

void finish_recording(Recording rec, host::App* app) {
  FinishTicket ticket;
  const int64_t direta = rec.latencia_direta ? rec.latencia_direta->load() : -1;
  const int64_t saida = rec.latencia_saida ? rec.latencia_saida->load() : -1;
  const int64_t video_latency = choose_video_latency(direta, saida);
  const std::string& path = rec.output_path;

  std::vector<WavInfo> wavs;
  if (rec.audio_capture) {
    wavs = stop_audio_recorder(std::move(*rec.audio_capture));
    rec.audio_capture.reset();
  }
  if (rec.tracker) tracker_stop(*rec.tracker);
  if (rec.ffmpeg_child) stop_ffmpeg_gracefully(std::move(rec.ffmpeg_child));
  for (auto& t : rec.stop_threads)
    if (t.joinable()) (void)t.join();  // their panics change nothing here
  if (rec.pipe_reader && rec.pipe_reader->joinable()) (void)rec.pipe_reader->join();
  emit_path(app, "capture-stopped", path);

  // With audio the mix writes the final file with its index at the front anyway.
  concat_segments(rec.segment_paths, path, wavs.empty());
  append_latency_log(direta, saida, path);

  if (!wavs.empty()) {
    const std::string pending = pending_mix_path(path);
    if (mux_audio_tracks(path, wavs, video_latency) || mux_audio_tracks(path, wavs, video_latency)) {
      std::error_code ec;
      std::filesystem::remove(core::u8path(pending), ec);  // an older take's recipe no longer applies
    } else {
      (void)core::write_file(core::u8path(pending), serialize_mux_pendente({video_latency, wavs}));
      emit_path(app, "mux-failed", path);
    }
  }

  std::optional<TrackData> data;
  if (rec.tracker) data = take_track_data(*rec.tracker);
  write_track_file(path, rec.fps, rec.geom, start_offset_for(video_latency), std::move(data));
  if (rec.tracker) tracker_end_journal(*rec.tracker);
}

core::Result<void> stop_recording(host::App& app, RecState& state) {
  std::shared_ptr<Recording> rec;
  std::shared_ptr<FinishTicket> ticket;
  {
    auto g = state.lock();
    if (!g) return core::Err(core::kPoisonedLockText);
    if (!**g) return core::Err("Nenhuma gravação em andamento.");
    rec = std::make_shared<Recording>(std::move(***g));
    (**g).reset();
    // Counted from the moment it leaves the state, so a quit cannot slip in between.
    ticket = std::make_shared<FinishTicket>();
  }
  const std::string path = rec->output_path;
  auto done = core::block_on_pool([rec, ticket, app = &app] { finish_recording(std::move(*rec), app); });
  if (!done) return core::Err(done.error());
  auto size = core::file_size(core::u8path(path));
  if (size && *size > 0) return {};
  return core::Err("A gravação não gerou o vídeo (o ffmpeg pode ter falhado).");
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
