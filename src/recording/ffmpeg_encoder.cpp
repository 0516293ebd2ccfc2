#include "recording/ffmpeg_encoder.h"

#include <atomic>
#include <system_error>

#include "core/process.h"
#include "recording/executable_location.h"

namespace recording {

namespace fs = std::filesystem;

fs::path resolve_ffmpeg_path(const std::optional<fs::path>& exe, std::string_view bundled_name) {
  const fs::path bare("ffmpeg");
  if (!exe || !exe->has_parent_path()) return bare;
  fs::path beside = exe->parent_path() / fs::path(std::string(bundled_name));
  std::error_code ec;
  if (fs::is_regular_file(beside, ec)) return beside;
  return bare;
}

std::string choose_h264_encoder(const std::function<bool(const std::string&)>& probe) {
  for (const char* name : {"h264_nvenc", "h264_qsv", "h264_amf"})
    if (probe(name)) return name;
  return "libx264";
}

std::vector<std::string> probe_encoder_args(const std::string& encoder) {
  return {"-hide_banner", "-f", "lavfi", "-i", "color=black:s=256x256:r=30", "-frames:v", "1",
          "-c:v", encoder, "-f", "null", "-"};
}

namespace {
std::atomic<bool> g_ffmpeg_unanswered{false};
}  // namespace

core::Result<core::Output> query_ffmpeg(std::vector<std::string> args) {
  if (g_ffmpeg_unanswered.load()) return core::Err("o ffmpeg não respondeu a uma pergunta anterior");
  core::SpawnOptions o;
  o.program = FFMPEG_PATH();
  o.args = std::move(args);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = core::run_capture(o, kFfmpegQueryLimit);
  if (!r && std::chrono::steady_clock::now() - t0 >= kFfmpegQueryLimit) g_ffmpeg_unanswered = true;
  return r;
}

FfmpegRun run_ffmpeg_within(const core::SpawnOptions& o, std::chrono::milliseconds limit) {
  auto child = core::spawn(o);
  if (!child) return FfmpegRun::failed;
  auto st = (*child)->wait_for(limit);
  if (st && st->has_value()) return (*st)->success() ? FfmpegRun::succeeded : FfmpegRun::failed;
  (void)(*child)->kill();
  (void)(*child)->wait();
  return st ? FfmpegRun::timed_out : FfmpegRun::failed;
}

std::chrono::milliseconds finish_step_limit(uint64_t input_bytes) {
  return std::chrono::seconds(30) + std::chrono::seconds(input_bytes / (5u << 20));
}

bool probe_encoder(const std::string& encoder) {
  auto r = query_ffmpeg(probe_encoder_args(encoder));
  return r && r->status.success();
}

std::vector<std::string> encoder_quality_args(std::string_view encoder) {
  if (encoder == "h264_nvenc") return {"-preset", "p5", "-cq", "23"};
  if (encoder == "h264_qsv") return {"-global_quality", "23"};
  if (encoder == "h264_amf") return {"-rc", "cqp", "-qp_i", "23", "-qp_p", "23", "-qp_b", "23"};
  return {"-preset", "veryfast", "-crf", "23"};
}

// Function-local statics: initialised once, thread-safely, by the first caller.
const fs::path& FFMPEG_PATH() {
  static const fs::path path = resolve_ffmpeg_path(running_executable(), bundled_ffmpeg_name());
  return path;
}

const std::string& H264_ENCODER() {
  static const std::string name = choose_h264_encoder(probe_encoder);
  return name;
}

}  // namespace recording
