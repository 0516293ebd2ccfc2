#include "recording/capture_args.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "core/files.h"
#include "core/process_id.h"
#include "core/text.h"
#include "recording/asked_once.h"
#include "recording/capture_start.h"
#include "recording/ffmpeg_encoder.h"

namespace recording {

namespace fs = std::filesystem;

fs::path capture_log_path() { return core::temp_dir() / "ondararec_ffmpeg.log"; }

namespace {

constexpr std::string_view kRunLogPrefix = "ondararec_ffmpeg_";
constexpr std::string_view kMixLogPrefix = "ondararec_mux_";

// The process id in a run log's name ("ondararec_ffmpeg_{pid}_{n}.log", or a mix's
// "ondararec_mux_{pid}_{n}.log"); none for any other name.
std::optional<uint32_t> run_log_owner(std::string_view name) {
  std::string_view prefix = name.substr(0, kRunLogPrefix.size()) == kRunLogPrefix ? kRunLogPrefix : kMixLogPrefix;
  if (name.substr(0, prefix.size()) != prefix || name.size() < prefix.size() + 4 || name.substr(name.size() - 4) != ".log")
    return std::nullopt;
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  const size_t sep = rest.find('_');
  if (sep == std::string_view::npos || sep == 0 || sep > 10 || sep + 1 == rest.size()) return std::nullopt;
  uint64_t pid = 0;
  for (char c : rest.substr(0, sep)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + uint64_t(c - '0');
  }
  for (char c : rest.substr(sep + 1))
    if (c < '0' || c > '9') return std::nullopt;
  if (pid > UINT32_MAX) return std::nullopt;
  return uint32_t(pid);
}

}  // namespace

std::shared_ptr<const CaptureLog> CaptureLog::make() {
  static std::atomic<uint64_t> seq{0};
  return std::make_shared<const CaptureLog>(core::temp_dir() / (std::string(kRunLogPrefix) +
                                                                std::to_string(core::current_process_id()) + "_" +
                                                                std::to_string(seq.fetch_add(1)) + ".log"));
}

CaptureLog::~CaptureLog() {
  if (!core::exists_quietly(core::path_utf8(path_))) return;
  if (!core::rename_replace(path_, capture_log_path())) core::remove_quietly(path_);
}

void delete_left_capture_logs() {
  std::error_code ec;
  fs::directory_iterator it(core::temp_dir(), ec);
  if (ec) return;
  const uint32_t self = core::current_process_id();
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto owner = run_log_owner(core::sanitize_utf8(core::path_utf8(it->path().filename())));
    // Another copy of the program that still runs may still need its own.
    if (!owner || *owner == self || core::process_is_running(*owner)) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

std::string seconds_3(uint64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%03llu", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return buf;
}

std::string capture_filter_graph(const CaptureArgs& a, const CaptureSource& source) {
  std::string g = source.graph_head + source.to_memory;
  const MonitorTarget* m = a.target.as_monitor();
  if (a.scale) {
    g += ",scale=" + std::to_string(a.w) + ":" + std::to_string(a.h) + ":flags=bicubic";
  } else if (m && !m->region) {
    // A whole monitor comes at its own size, which may be odd; 4:2:0 encoders refuse
    // odd frame sizes, so drop the last column or row then (a no-op on even sizes).
    g += ",crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0";
  }
  if (a.pad_ms != 0) g += ",tpad=start_duration=" + seconds_3(a.pad_ms) + ":start_mode=clone";
  g += ",format=nv12";
  return g;
}

uint32_t x264_capture_threads(uint32_t w, uint32_t h, uint32_t fps) {
  const double rate = double(w) * double(h) * double(std::max<uint32_t>(fps, 1));
  const double per_thread = 1920.0 * 1080.0 * 30.0 / 4.0;  // 1080p at 30 fps on four threads
  return uint32_t(std::clamp(std::ceil(rate / per_thread), 2.0, 16.0));
}

std::vector<std::string> capture_arguments(const CaptureArgs& a, const CaptureSource& source, bool with_stats) {
  std::vector<std::string> v{"-y"};
  v.insert(v.end(), source.input_args.begin(), source.input_args.end());
  if (a.graph_script) v.insert(v.end(), {"-filter_complex_script", core::path_utf8(*a.graph_script)});
  else v.insert(v.end(), {"-filter_complex", capture_filter_graph(a, source)});
  v.insert(v.end(), {"-c:v", a.encoder});
  for (auto& q : encoder_quality_args(a.encoder)) v.push_back(std::move(q));
  if (a.encoder == "libx264") {
    v.insert(v.end(), {"-pix_fmt", "yuv420p"});
    // Without look-ahead and frame threads the software encoder holds no second of
    // frames back: a killed capture keeps what it had captured.
    v.insert(v.end(), {"-tune", "zerolatency"});
    v.insert(v.end(), {"-threads", std::to_string(x264_capture_threads(a.w, a.h, a.fps))});
  }
  const std::string fps = std::to_string(a.fps);
  v.insert(v.end(), {"-fps_mode", "cfr", "-r", fps, "-g", std::to_string(uint64_t(a.fps) * 2)});
  // The constant rate keeps a frame that comes up to two frames early for its slot by
  // default, and the burst a capture sends while its encoder opens leaves every later
  // frame that far behind its capture time. Dropping a frame more than half a frame
  // early keeps each frame within half a frame of when it was captured.
  v.insert(v.end(), {"-frame_drop_threshold", "0.5"});
  v.insert(v.end(), {"-movflags", "+frag_keyframe+empty_moov+default_base_moof"});
  // A fragment at least every fifth of a second, keyframe or not: a capture that is
  // killed loses only the fragment it was writing.
  v.insert(v.end(), {"-frag_duration", std::to_string(kFragmentMicroseconds)});
  if (with_stats && a.stats) {
    v.insert(v.end(), {"-stats_enc_pre", core::path_utf8(*a.stats), "-stats_enc_pre_fmt", "{n} {t}"});
  }
  // The format is named and the output goes through the file protocol, so neither the
  // take's extension nor a name that looks like a URL or an option decides what ffmpeg
  // writes.
  v.insert(v.end(), {"-flush_packets", "1", "-f", "mp4", "file:" + a.out});
  v.insert(v.end(), {"-progress", "pipe:1", "-nostats"});
  return v;
}

bool help_lists_option(const std::string& help, const std::string& option) {
  // A line that starts with the option, followed by its argument or, in newer builds,
  // by "[:<stream_spec>]".
  for (size_t at = 0; at < help.size();) {
    const size_t end = std::min(help.find('\n', at), help.size());
    std::string_view line(help.data() + at, end - at);
    if (line.substr(0, option.size()) == option && line.size() > option.size() &&
        (line[option.size()] == ' ' || line[option.size()] == '['))
      return true;
    at = end + 1;
  }
  return false;
}

namespace {
AskedOnce<bool>& encoder_stats_question() {
  static AskedOnce<bool> q([] {
    auto r = query_ffmpeg({"-hide_banner", "-h", "full"});
    return r && help_lists_option(r->out, "-stats_enc_pre");
  });
  return q;
}
}  // namespace

bool ffmpeg_writes_encoder_stats() { return encoder_stats_question().get(); }

std::optional<bool> ffmpeg_writes_encoder_stats_if_known() {
  const bool* has = encoder_stats_question().answered();
  return has ? std::optional<bool>(*has) : std::nullopt;
}

core::Result<core::SpawnOptions> capture_process(const CaptureArgs& a, const CaptureLog& run_log) {
  return capture_process(a, capture_source(a.target, a.fps, a.w, a.h, a.draw_mouse), run_log);
}

core::Result<core::SpawnOptions> capture_process(const CaptureArgs& a, const CaptureSource& source,
                                                 const CaptureLog& run_log) {
  const fs::path& log = run_log.path();
  if (auto w = empty_shared_file(log); !w) return core::Err(w.error());
  core::SpawnOptions o;
  o.program = FFMPEG_PATH();
  o.args = capture_arguments(a, source, a.stats && ffmpeg_writes_encoder_stats());
  o.in = core::Stdio::pipe();
  o.out = core::Stdio::pipe();
  o.err = core::Stdio::truncate(log);
  // Frames it misses while the processor is busy elsewhere are lost to the take.
  o.keep_pace = true;
  return o;
}

}  // namespace recording
