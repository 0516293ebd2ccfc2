/*
 * Finds the ffmpeg to start, picks an encoder by trying each candidate, and runs long jobs under a
 * watch that ends a stuck one. The encoder choice passes through query_ffmpeg, whose process-wide
 * flag makes later questions fail at once after one has used up its time. A long run splits the
 * work: a reader thread notes each advance in a shared ProgressWatch, while the calling thread
 * polls the child and compares that time with the limits. The child must be ended before the
 * reader is joined.
 */
#include "recording/ffmpeg_encoder.h"

#include <atomic>
#include <memory>
#include <utility>
#include <system_error>

#include "core/process.h"
#include "core/executable_location.h"
#include "core/thread.h"
#include "recording/asked_once.h"

namespace recording {

namespace fs = std::filesystem;

fs::path resolve_ffmpeg_path(const std::optional<fs::path>& exe, std::string_view bundled_name) {
  const fs::path bare("ffmpeg");
  if (!exe || !exe->has_parent_path()) return bare;
  fs::path beside = exe->parent_path() / fs::path(std::string(bundled_name));
  // With an error code the check does not throw; a file that cannot be examined counts as absent.
  std::error_code ec;
  if (fs::is_regular_file(beside, ec)) return beside;
  return bare;
}

// The order is the preference, and probing stops at the first success: if h264_qsv works, h264_amf
// is never started.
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
  // The elapsed time tells a hung ffmpeg from one that failed quickly: an error after 50 ms leaves
  // the flag clear, so later questions are still asked.
  if (!r && std::chrono::steady_clock::now() - t0 >= kFfmpegQueryLimit) g_ffmpeg_unanswered = true;
  return r;
}

namespace {

// When the reports last advanced, as steady-clock ticks: a block whose written time or
// output size differs from the one before.
class ProgressWatch {
 public:
  // Counting from construction gives ffmpeg a whole stall limit before its first report.
  ProgressWatch() { touch(); }
  void line(std::string_view l) {
    for (auto [key, last] : {std::pair{std::string_view("out_time_us="), &time_}, {"total_size=", &size_}}) {
      if (l.substr(0, key.size()) != key) continue;
      std::string v(l.substr(key.size()));
      // A repeated value is no progress, but either key is enough: an unchanged out_time_us with
      // total_size going from 4096 to 8192 still resets the stall clock.
      if (v != *last) {
        *last = std::move(v);
        touch();
      }
    }
  }
  std::chrono::steady_clock::time_point last() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_.load()));
  }

 private:
  void touch() { last_ = std::chrono::steady_clock::now().time_since_epoch().count(); }
  std::string time_, size_;  // the reader thread's own
  std::atomic<std::chrono::steady_clock::rep> last_{0};
};

void read_progress(core::PipeReader& pipe, ProgressWatch& watch) {
  char buf[4096];
  // Holds a line cut by the end of a read: "out_time" and then "_us=5" are joined before being
  // parsed.
  std::string pending;
  for (;;) {
    auto n = pipe.read(buf, sizeof buf);
    if (!n || *n == 0) return;
    pending.append(buf, *n);
    size_t from = 0;
    for (size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1) {
      std::string_view line(pending.data() + from, nl - from);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      watch.line(line);
    }
    // Erased only after the loop, since the line views point into this buffer.
    pending.erase(0, from);
    if (pending.size() > 4096) pending.clear();  // no line is that long
  }
}

}  // namespace

FfmpegRun run_ffmpeg_within(core::SpawnOptions o, FinishLimits limits) {
  using std::chrono::steady_clock;
  o.args.insert(o.args.begin(), {"-progress", "pipe:1"});
  o.out = core::Stdio::pipe();
  auto child = core::spawn(o);
  if (!child) return FfmpegRun::failed;
  const auto t0 = steady_clock::now();
  auto watch = std::make_shared<ProgressWatch>();
  std::shared_ptr<core::PipeReader> out = (*child)->take_stdout();
  // The reader ends with the pipe, that is once ffmpeg has ended (or been ended).
  core::Thread reader;
  // Draining the pipe also keeps ffmpeg from blocking on a full one. Without a pipe the watch
  // never advances, so the stall limit runs from the start.
  if (out) reader = core::Thread::start("recording::progress", [out, watch] { read_progress(*out, *watch); });
  FfmpegRun run = FfmpegRun::failed;
  for (;;) {
    auto st = (*child)->wait_for(std::chrono::milliseconds(250));
    // An error while waiting leaves the run as failed; an empty value below means the child is
    // still running.
    if (!st) break;
    if (st->has_value()) {
      run = (*st)->success() ? FfmpegRun::succeeded : FfmpegRun::failed;
      break;
    }
    const auto now = steady_clock::now();
    if (now - watch->last() >= limits.stall || now - t0 >= limits.outer) {
      run = FfmpegRun::timed_out;
      break;
    }
  }
  // This comes before the join because the reader returns only when the pipe ends; a child left
  // running would block it.
  if (run != FfmpegRun::succeeded) {
    (void)(*child)->kill();
    (void)(*child)->wait();
  }
  reader.join_or_panic();
  return run;
}

FinishLimits finish_step_limits(uint64_t input_bytes) {
  // Whole 5 MiB units, rounded down: 1 GiB gives 204, so a stall of 234 s and an outer bound of
  // 2340 s; empty input gives 30 s and 300 s.
  const std::chrono::milliseconds stall = std::chrono::seconds(30) + std::chrono::seconds(input_bytes / (5u << 20));
  return {stall, stall * 10};
}

bool probe_encoder(const std::string& encoder) {
  auto r = query_ffmpeg(probe_encoder_args(encoder));
  return r && r->status.success();
}

std::vector<std::string> encoder_quality_args(std::string_view encoder) {
  if (encoder == "h264_nvenc") return {"-preset", "p5", "-cq", "23"};
  if (encoder == "h264_qsv") return {"-global_quality", "23"};
  if (encoder == "h264_amf") return {"-rc", "cqp", "-qp_i", "23", "-qp_p", "23", "-qp_b", "23"};
  // Any name not matched above gets the libx264 arguments.
  return {"-preset", "veryfast", "-crf", "23"};
}

// Function-local statics: initialised once, thread-safely, by the first caller.
const fs::path& FFMPEG_PATH() {
  static const fs::path path = resolve_ffmpeg_path(core::running_executable(), core::bundled_ffmpeg_name());
  return path;
}

namespace {
AskedOnce<std::string>& h264_question() {
  static AskedOnce<std::string> q([] { return choose_h264_encoder(probe_encoder); });
  return q;
}
}  // namespace

const std::string& H264_ENCODER() { return h264_question().get(); }

const std::string* h264_encoder_if_chosen() { return h264_question().answered(); }

}  // namespace recording
