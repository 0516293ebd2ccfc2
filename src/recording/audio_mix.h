// Puts a take's WAV files into its video: each file placed on the take's clock by its
// measured delay (the take's own recipes have no video latency; an older recipe's still
// counts), mixed, padded to the video's length but never cut to it, encoded as AAC. When the finish cannot mix, the pending-mix file "{stem}.mux.json"
// keeps what a later remux needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "recording/audio_capture.h"
#include "recording/take_files.h"

namespace recording {

struct MuxPendente {
  int64_t video_latency_ms = -1;  // as the finish chose it; -1 when not measured
  std::vector<WavInfo> wavs;
  static core::Result<MuxPendente> read_json(const core::json::Json& v);
};

std::string serialize_mux_pendente(const MuxPendente& m);
// The pending-mix file names two WAV files; anything longer is not one of ours.
inline constexpr uint64_t kMaxPendingMixBytes = uint64_t(1) << 20;

// "sys(100ms)", "mic(150ms)": the kind and the recorded delay of each file.
std::vector<std::string> mux_source_labels(const std::vector<WavInfo>& wavs);

// The filter graph for the files, with the latency already clamped to 0..5000, the
// video's length when it is known and the system sound's lead on this platform.
std::string mux_filter_graph(const std::vector<WavInfo>& wavs, int64_t lat, std::optional<uint64_t> video_ms,
                             int64_t system_lead_ms);

// "ondararec_mux.log" in the temporary folder, which the mix's failure text names: the
// log of the latest mix that ended, header and ffmpeg's words, put there whole.
std::filesystem::path mux_log_path();
// remux_audio's answer when the mix fails: it names the log and the folder it is in.
std::string remux_failure_text();

// True when the take now holds the mixed audio. The take is replaced only by a mixed
// file that was checked, in one step; on failure the take and the WAV files are as they
// were. Blocks until ffmpeg ends or its time is up (`timed_out` tells which).
bool mux_audio_tracks(const std::string& video, const std::vector<WavInfo>& wavs, int64_t latency_ms,
                      bool* timed_out = nullptr);

// The entries whose file exists.
std::vector<WavInfo> existing_wavs(const std::vector<WavInfo>& wavs);

// The `remux_audio` work: mixes again from the pending-mix file.
core::Result<void> remux_audio_job(const std::string& video);

}  // namespace recording
