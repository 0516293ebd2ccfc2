// Running the export's ffmpeg: its output arguments, progress from "-progress pipe:1",
// registration for cancel_export, and the texts of its failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"
#include "core/result.h"
#include "host/app.h"

namespace exporter {

extern const char* const kCancelledText;  // "cancelado": the main page looks for this word

// The value of an "out_time_us=" line, when it holds a signed integer.
std::optional<int64_t> parse_progress_line(std::string_view line);
// round(clamp(done / length * 100, 0, 100)), halves away from zero.
uint32_t progress_percent(double done_s, double length_s);
// The last line whose lower-cased form contains "error", as written.
std::optional<std::string> last_error_line(std::string_view text);
// "Falha na exportação: {}" from the log's last error line.
std::string ffmpeg_failure_text(std::string_view log);
// The sentence for an export whose output folder takes no file; none when it does.
std::optional<std::string> unwritable_folder_text(const std::filesystem::path& folder);

// Emits "export-progress" when the percent changes (the first one always), never above
// `cap`; a monotonic one never goes back.
class ProgressEvents {
 public:
  explicit ProgressEvents(host::App* app) : app_(app) {}
  void report(uint32_t percent);
  void set_cap(uint32_t cap) { cap_ = cap; }
  void set_monotonic(bool on) { monotonic_ = on; }

 private:
  host::App* app_;
  uint32_t cap_ = 100;
  bool monotonic_ = false;
  std::optional<uint32_t> last_;
};

// Splits a pipe's bytes into lines and hands each valid UTF-8 line to `on_line`. A line
// that is not UTF-8 ends the reading, but the pipe is still read to its end so that the
// writer never blocks on a full pipe.
void drain_progress(core::PipeReader& pipe, const std::function<void(std::string_view)>& on_line);

// The arguments after the inputs: graph, mapping, encoder, length, rate, progress and
// the output. `with_audio` maps the take's audio; `faststart` moves the index forward.
struct OutputArgs {
  std::string graph;
  std::string label;
  std::string encoder;
  std::vector<std::string> quality;    // encoder_quality_args of the encoder
  std::optional<uint32_t> threads;     // the encoder's share of the cores; the graph then gets one
  std::string length;                  // "{:.3}" seconds
  std::optional<uint32_t> forced_fps;  // "-fps_mode cfr -r N -g 2N"
  bool with_audio = true;
  bool faststart = true;
  std::string output;
};
std::vector<std::string> export_output_args(const OutputArgs& a);

// How long a question to ffprobe or ffmpeg about the video may take before the program
// is taken for hung and ended.
inline constexpr std::chrono::milliseconds kExportProbeLimit{20000};

// Runs a probe of the export (ffprobe, or ffmpeg asked about the video) and collects its
// standard output, within `limit` and registered like an export part, so cancel_export
// ends it too: "cancelado" when a cancel came before or during it.
core::Result<core::Output> run_export_probe(core::SpawnOptions o, std::chrono::milliseconds limit = kExportProbeLimit);

// One export ffmpeg run: "cancelado" when a cancel came before the start, the start's
// failure as "Falha ao rodar o ffmpeg: {}", else its exit status. Standard error is
// appended to `log`; every parsed out_time_us reaches `on_progress`.
// `on_spawned` is handed the child once it runs.
core::Result<core::ExitStatus> run_watched_ffmpeg(
    const std::filesystem::path& program, const std::vector<std::string>& args, const std::filesystem::path& log,
    const std::function<void(int64_t)>& on_progress,
    const std::function<void(const std::shared_ptr<core::Child>&)>& on_spawned = {});

}  // namespace exporter
