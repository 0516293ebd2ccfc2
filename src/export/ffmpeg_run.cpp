/*
 * Runs ffmpeg for an export: builds its output arguments, starts it, turns its progress lines into
 * times and percentages, and words its failures. run_watched_ffmpeg registers the child in the
 * shared export state, drains its stdout until the pipe ends, and only then waits for the exit.
 * Cancelling works through EXPORT_CANCEL and the list of running children, so the flag is checked
 * both before a start and after the child is registered.
 */
#include "export/ffmpeg_run.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.h"
#include "export/export_state.h"
#include "core/files.h"
#include "core/process_id.h"
#include "recording/capture_start.h"

namespace exporter {

const char* const kCancelledText = "cancelado";

// "out_time_us=1500000" gives 1500000. Another key, an empty value or trailing text such as "N/A"
// gives none, so the caller just skips the line.
std::optional<int64_t> parse_progress_line(std::string_view line) {
  constexpr std::string_view key = "out_time_us=";
  if (line.size() <= 11 || line.substr(0, key.size()) != key) return std::nullopt;
  std::string rest(line.substr(key.size()));
  std::string_view v = core::trim_unicode_ws(rest);
  // from_chars takes no plus sign, so one is removed by hand; a second one is refused.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() == '+') return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

uint32_t progress_percent(double done_s, double length_s) {
  // A length of zero or less counts as finished. 3 s of 8 s is 37.5 and rounds to 38.
  double p = length_s > 0 ? done_s / length_s * 100 : 100;
  // clamp would let NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(p)) p = 0;
  return uint32_t(std::round(std::clamp(p, 0.0, 100.0)));
}

std::optional<std::string> last_error_line(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t from = 0;;) {
    size_t nl = text.find('\n', from);
    std::string_view line = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  // Searched from the end, so the latest error wins. Only the copy is lowercased; the line
  // returned keeps its own case.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string lower(*it);
    for (auto& c : lower) c = core::ascii_lower(c);
    if (lower.find("error") != std::string::npos) return std::string(*it);
  }
  return std::nullopt;
}

std::string ffmpeg_failure_text(std::string_view log) {
  std::string line = last_error_line(log).value_or("erro desconhecido no ffmpeg");
  return "Falha na exportação: " + std::string(core::trim_unicode_ws(line));
}

std::optional<std::string> unwritable_folder_text(const std::filesystem::path& folder) {
  // A folder that takes no file: ffmpeg says only "Permission denied" or "Read-only file
  // system" of its output, without the word error.
  const auto probe = folder / (".ondararec-escrita-" + std::to_string(core::current_process_id()));
  // An empty file is really created, since only a write shows whether the folder takes one. The
  // process id in its name keeps two running programs from sharing a probe.
  auto w = core::write_file(probe, "");
  if (w) {
    core::remove_quietly(probe);
    return std::nullopt;
  }
  return "Falha na exportação: a pasta " + core::path_utf8(folder) +
         " não pode ser gravada (" + w.error() + "); a cópia editada é salva ao lado da gravação.";
}

void ProgressEvents::report(uint32_t percent) {
  percent = std::min(percent, cap_);
  // After 40, another 40 is dropped, and 39 too when monotonic_ is set. The comparison uses the
  // capped value, so reports above the cap emit it once.
  if (last_ && (percent == *last_ || (monotonic_ && percent < *last_))) return;
  last_ = percent;
  if (app_) app_->emit("export-progress", core::json::Json(percent));
}

// Lines may be split across reads: the unfinished tail waits in pending for the next chunk. The
// view given to on_line points into that buffer and is valid only during the call. A last line
// without a newline is not delivered.
void drain_progress(core::PipeReader& pipe, const std::function<void(std::string_view)>& on_line) {
  char buf[8192];
  std::string pending;
  bool parsing = true;
  for (;;) {
    auto n = pipe.read(buf, sizeof buf);
    if (!n || *n == 0) break;
    // If reading stopped here, ffmpeg could block on a full pipe and never exit.
    if (!parsing) continue;  // keep the pipe flowing to its end
    pending.append(buf, *n);
    size_t start = 0;
    for (size_t nl; parsing && (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      if (core::sanitize_utf8(line) != line) {
        parsing = false;
        break;
      }
      on_line(line);
    }
    pending.erase(0, parsing ? start : pending.size());
  }
}

std::vector<std::string> export_output_args(const OutputArgs& a) {
  std::vector<std::string> v;
  // A part that shares the cores with others runs its graph on one thread: slicing the
  // overlays of small sprites only wakes threads and costs more than it saves (measured
  // some 15 % of the parts' CPU time), and the other parts keep the cores busy.
  if (a.threads) v = {"-filter_complex_threads", "1"};
  v.insert(v.end(), {"-filter_complex", a.graph, "-map", "[" + a.label + "]"});
  // The question mark makes the audio optional: an input without a sound track is no error.
  if (a.with_audio) v.insert(v.end(), {"-map", "0:a?"});
  v.insert(v.end(), {"-c:v", a.encoder});
  for (auto& q : a.quality) v.push_back(q);
  if (a.threads) v.insert(v.end(), {"-threads", std::to_string(*a.threads)});
  v.insert(v.end(), {"-pix_fmt", "yuv420p", "-t", a.length});
  if (a.forced_fps)
    v.insert(v.end(), {"-fps_mode", "cfr", "-r", std::to_string(*a.forced_fps), "-g", std::to_string(2 * uint64_t(*a.forced_fps))});
  if (a.faststart) v.insert(v.end(), {"-movflags", "+faststart"});
  // Progress goes to stdout, the pipe that run_watched_ffmpeg drains. The output path comes last,
  // because ffmpeg applies options to the file that follows them.
  v.insert(v.end(), {"-progress", "pipe:1", "-nostats", a.output});
  return v;
}

core::Result<core::Output> run_export_probe(core::SpawnOptions o, std::chrono::milliseconds limit) {
  if (EXPORT_CANCEL.load()) return core::Err(kCancelledText);
  auto r = core::run_capture(std::move(o), limit, [](const std::shared_ptr<core::Child>& child, bool running) {
    if (!running) return remove_running_export(child);
    add_running_export(child);
    // A cancel that found nothing running while the probe was starting is caught here.
    if (EXPORT_CANCEL.load()) (void)child->kill_tree();
  });
  // A cancel outranks whatever the probe returned, since a killed probe would otherwise read as a
  // failure.
  if (EXPORT_CANCEL.load()) return core::Err(kCancelledText);
  return r;
}

core::Result<core::ExitStatus> run_watched_ffmpeg(
    const std::filesystem::path& program, const std::vector<std::string>& args, const std::filesystem::path& log,
    const std::function<void(int64_t)>& on_progress,
    const std::function<void(const std::shared_ptr<core::Child>&)>& on_spawned) {
  core::SpawnOptions o;
  o.program = program;
  o.args = args;
  o.in = core::Stdio::null();
  o.out = core::Stdio::pipe();
  o.err = core::Stdio::append(log);
  // Its own process group: a cancel ends ffmpeg and anything it started.
  o.own_process_group = true;
  if (EXPORT_CANCEL.load()) return core::Err(kCancelledText);
  auto spawned = core::spawn(o);
  if (!spawned) return core::Err("Falha ao rodar o ffmpeg: " + spawned.error());
  std::shared_ptr<core::Child> child = std::move(*spawned);
  auto out = child->take_stdout();
  // Registered before the flag is read again: cancel_export sets the flag before it looks for
  // children, so one side is bound to see the other.
  add_running_export(child);
  // A cancel that read a 0 id while ffmpeg was starting is caught here.
  if (EXPORT_CANCEL.load()) (void)child->kill_tree();
  if (on_spawned) on_spawned(child);

  if (out) {
    drain_progress(*out, [&](std::string_view line) {
      if (auto us = parse_progress_line(line)) on_progress(*us);
    });
  }
  auto st = child->wait();
  remove_running_export(child);
  if (!st) return core::Err(st.error());
  // A nonzero exit or a kill after the start also comes back as a status, not as kCancelledText;
  // the caller has to tell them apart.
  return *st;
}

}  // namespace exporter
