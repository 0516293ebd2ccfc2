#include "recording/audio_mix.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>

#include "core/files.h"
#include "core/mp4_probe.h"
#include "core/process.h"
#include "core/process_id.h"
#include "core/text.h"
#include "recording/audio_source.h"
#include "recording/capture_start.h"
#include "recording/ffmpeg_encoder.h"
#include "recording/take_claim.h"
#include "recording/take_files.h"

namespace recording {

namespace fs = std::filesystem;
using core::Err;
using core::Result;
using core::json::Json;

namespace {

constexpr uint64_t kUnknownLengthCapMs = 86'400'000;

std::string seconds3(double s) {
  char b[64];
  std::snprintf(b, sizeof b, "%.3f", s);
  return b;
}

std::string abs_text(const std::string& p) { return core::path_utf8(fs::absolute(core::u8path(p))); }

// The mix log: the header, then ffmpeg's standard error. Each mix writes a log of its
// own ("ondararec_mux_{pid}_{n}.log"), which then replaces "ondararec_mux.log" whole, in
// one step: a mix of another copy of the program never empties or mixes into it. None
// when it cannot be made.
std::optional<fs::path> write_log_header(int64_t lat, const std::vector<WavInfo>& wavs, const std::string& graph) {
  static std::atomic<uint64_t> seq{0};
  std::string labels;
  for (const auto& l : mux_source_labels(wavs)) labels += (labels.empty() ? "" : ", ") + l;
  fs::path log = core::temp_dir() / ("ondararec_mux_" + std::to_string(core::current_process_id()) + "_" +
                                     std::to_string(seq.fetch_add(1)) + ".log");
  std::string header = "SYNC: latencia_video=" + std::to_string(lat) + "ms  fontes=[" + labels + "]\nFC: " + graph + "\n---\n";
  if (!core::write_file(log, header)) return std::nullopt;
  return log;
}

}  // namespace

fs::path mux_log_path() { return core::temp_dir() / "ondararec_mux.log"; }

std::string remux_failure_text() {
  // The platform's own temporary folder, by its path: "%TEMP%" means nothing off Windows.
  return "O ffmpeg não conseguiu juntar o áudio (veja ondararec_mux.log em " + core::path_utf8(core::temp_dir()) + ").";
}

Result<WavInfo> WavInfo::read_json(const Json& v) {
  WavInfo w;
  auto r = core::json::RecordReader("WavInfo", 3)
               .field("path", w.path)
               .field("is_mic", w.is_mic)
               .field("delay_ms", w.delay_ms)
               .read(v);
  if (!r) return Err(r.error());
  return w;
}

Result<MuxPendente> MuxPendente::read_json(const Json& v) {
  MuxPendente m;
  auto r = core::json::RecordReader("MuxPendente", 2)
               .field("video_latency_ms", m.video_latency_ms)
               .field("wavs", m.wavs)
               .read(v);
  if (!r) return Err(r.error());
  return m;
}

std::string serialize_mux_pendente(const MuxPendente& m) {
  Json j = Json::object();
  j["video_latency_ms"] = m.video_latency_ms;
  Json wavs = Json::array();
  for (const auto& w : m.wavs) {
    Json e = Json::object();
    e["path"] = w.path;
    e["is_mic"] = w.is_mic;
    e["delay_ms"] = w.delay_ms;
    wavs.push_back(std::move(e));
  }
  j["wavs"] = std::move(wavs);
  return core::json::dump(j);
}


std::vector<std::string> mux_source_labels(const std::vector<WavInfo>& wavs) {
  std::vector<std::string> out;
  for (const auto& w : wavs) out.push_back(std::string(w.is_mic ? "mic" : "sys") + "(" + std::to_string(w.delay_ms) + "ms)");
  return out;
}

std::string mux_filter_graph(const std::vector<WavInfo>& wavs, int64_t lat, std::optional<uint64_t> video_ms,
                             int64_t system_lead_ms) {
  const uint64_t cap = video_ms ? *video_ms : kUnknownLengthCapMs;
  std::string g;
  for (size_t i = 0; i < wavs.size(); ++i) {
    int64_t d = int64_t(std::min(wavs[i].delay_ms, cap)) - lat + (wavs[i].is_mic ? 0 : system_lead_ms);
    std::string head = "[" + std::to_string(i + 1) + ":a]aresample=48000:async=1:first_pts=0";
    if (d < 0)
      g += head + ",atrim=start=" + seconds3(double(-d) / 1000.0) + ",asetpts=PTS-STARTPTS[b" + std::to_string(i) + "];";
    else
      g += head + ",adelay=" + std::to_string(d) + ":all=1[b" + std::to_string(i) + "];";
  }
  // Sound shorter than the picture is padded to it; recorded sound is never cut to a
  // shorter picture (the picture is held to the take's spans instead).
  std::string tail = video_ms ? ",apad=whole_dur=" + seconds3(double(*video_ms) / 1000.0) : "";
  if (wavs.size() == 1) {
    g += "[b0]anull" + tail + "[a]";
  } else {
    for (size_t i = 0; i < wavs.size(); ++i) g += "[b" + std::to_string(i) + "]";
    g += "amix=inputs=" + std::to_string(wavs.size()) + ":duration=longest:normalize=0" + tail + "[a]";
  }
  return g;
}

bool mux_audio_tracks(const std::string& video, const std::vector<WavInfo>& wavs, int64_t latency_ms, bool* timed_out) {
  if (timed_out) *timed_out = false;
  if (wavs.empty()) return true;
  const int64_t lat = int64_t(usable_video_latency_ms(latency_ms));
  const std::string mixed = video + ".muxing.mp4";

  std::optional<uint64_t> video_ms;
  if (auto d = core::probe_mp4_duration(core::u8path(video))) video_ms = uint64_t(*d * 1000.0);
  const std::string graph = mux_filter_graph(wavs, lat, video_ms, system_sound_lead_ms());

  // Absolute paths: ffmpeg never reads them as an option or a protocol.
  core::SpawnOptions o;
  o.program = FFMPEG_PATH();
  o.args = {"-y", "-i", abs_text(video)};
  for (const auto& w : wavs) o.args.insert(o.args.end(), {"-i", abs_text(w.path)});
  o.args.insert(o.args.end(), {"-filter_complex", graph, "-map", "0:v", "-map", "[a]", "-c:v", "copy", "-c:a", "aac",
                               "-b:a", "192k", "-fflags", "+genpts", "-movflags", "+faststart",
                               abs_text(mixed)});
  const auto log = write_log_header(lat, wavs, graph);
  if (log) o.err = core::Stdio::append(*log);

  uint64_t input_bytes = 0;
  auto count = [&](const std::string& in) {
    if (auto len = core::file_size(core::u8path(in))) input_bytes += *len;
  };
  count(video);
  for (const auto& w : wavs) count(w.path);
  const FfmpegRun run = run_ffmpeg_within(o, finish_step_limits(input_bytes));
  if (timed_out) *timed_out = run == FfmpegRun::timed_out;
  if (log && !core::rename_replace(*log, mux_log_path())) core::remove_quietly(*log);
  auto size = core::file_size(core::u8path(mixed));
  // The take is replaced only by a file that reads as a whole MP4 with a length.
  const bool ok = run == FfmpegRun::succeeded && size && *size > 0 && core::probe_mp4_duration(core::u8path(mixed));
  // One step: the take is either the old file or the mixed one, never missing.
  if (ok && core::rename_replace(core::u8path(mixed), core::u8path(video))) {
    for (const auto& w : wavs) core::remove_quietly(w.path);
    return true;
  }
  core::remove_quietly(mixed);
  return false;
}

std::vector<WavInfo> existing_wavs(const std::vector<WavInfo>& wavs) {
  std::vector<WavInfo> out;
  for (const auto& w : wavs) {
    std::error_code ec;
    auto st = fs::status(core::u8path(w.path), ec);
    if (!ec && st.type() != fs::file_type::not_found) out.push_back(w);
  }
  return out;
}

Result<void> remux_audio_job(const std::string& video) {
  auto text = core::read_file(core::u8path(pending_mix_path(video)), kMaxPendingMixBytes);
  if (!text || core::sanitize_utf8(*text) != *text) return Err("Esta gravação não tem áudio pendente.");
  auto pending = core::json::read_text<MuxPendente>(*text);
  if (!pending) return Err("Receita do áudio ilegível: " + pending.error());

  // Only the take's own WAV files are mixed (and deleted after the mix), whatever else
  // the file names.
  const std::string stem = take_stem(video);
  auto own = [&](const WavInfo& w) {
    const std::string mine = wav_path(video, w.is_mic);
    return core::u8path(w.path).lexically_normal() == core::u8path(mine).lexically_normal();
  };
  std::vector<WavInfo> wavs;
  for (const auto& w : pending->wavs)
    if (own(w)) wavs.push_back(w);
  wavs = existing_wavs(wavs);
  if (wavs.empty()) return Err("Os arquivos .wav do áudio não estão mais ao lado do vídeo.");

  const TakeInUse mixing(video);  // the take is not deleted under its mix
  if (!mux_audio_tracks(video, wavs, pending->video_latency_ms))
    return Err(remux_failure_text());
  core::remove_quietly(pending_mix_path(video));
  return {};
}

}  // namespace recording
