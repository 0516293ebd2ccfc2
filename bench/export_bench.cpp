// Export cost against a plain libx264 transcode of the same clip with the same encoder
// settings, measured in the same run, for 1080p60 takes with a moving cursor and
// clicks, with and without spotlight and zoom, at several lengths. Also the native
// preparation time (path, commands, sprites) and ffmpeg's peak memory. Not a test.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_ffmpeg.h"
#include "core/files.h"
#include "core/process.h"
#include "export/cursor_sheet.h"
#include "export/export_state.h"
#include "export/holo.h"
#include "export/part_memory.h"
#include "export/motion.h"
#include "export/pipeline.h"
#include "export/ripple_sheet.h"
#include "export/sendcmd_files.h"
#include "host/headless.h"
#include "recording/ffmpeg_encoder.h"
#include "recording/track_file.h"

namespace fs = std::filesystem;
using bench::Clock;

namespace {

using bench::children_cpu_s;
using bench::ffmpeg;
using bench::since;

// A "VmHWM" (peak) or "VmRSS" (now) line of the process's status, in kB.
long status_kb(uint32_t pid, const std::string& key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return 0;
}

// Runs ffmpeg to its end; its peak memory polled while it runs.
long ffmpeg_peak_kb(std::vector<std::string> args) {
  core::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-hide_banner", "-loglevel", "error", "-y"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.err = core::Stdio::inherit();
  auto child = core::spawn(o);
  if (!child) return 0;
  long peak = 0;
  for (;;) {
    auto st = (*child)->wait_for(std::chrono::milliseconds(20));
    if (!st || *st) break;
    peak = std::max(peak, status_kb((*child)->pid(), "VmHWM"));
  }
  return peak;
}

// A 10 s 1080p60 clip, looped to the wanted length without re-encoding.
bool make_take(const fs::path& base, const fs::path& out, int seconds) {
  if (!fs::exists(base) &&
      !ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=60:d=10", "-f", "lavfi", "-i", "sine=frequency=300:d=10",
               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "120", "-c:a", "aac", "-shortest",
               core::path_utf8(base)}))
    return false;
  return ffmpeg({"-stream_loop", std::to_string(seconds / 10 - 1), "-i", core::path_utf8(base), "-c", "copy", "-t",
                 std::to_string(seconds), core::path_utf8(out)});
}

recording::TrackFileOut make_track(int seconds, bool marks) {
  recording::TrackFileOut t;
  t.fps = 60;
  t.monitor = {0, 0, 0, 0, 1920, 1080};
  t.duration_ms = uint32_t(seconds * 1000);
  for (uint32_t ms = 0; ms <= t.duration_ms; ms += 8) {
    const double s = ms / 1000.0;
    // Sweeps, with a dwell every few seconds.
    const double phase = std::fmod(s, 4.0);
    const double k = phase < 3 ? phase / 3 : 1.0;
    t.samples.push_back({ms, int32_t(200 + 1400 * k + 30 * std::sin(s * 7)), int32_t(300 + 400 * std::sin(s * 0.9))});
  }
  for (uint32_t ms = 700; ms < t.duration_ms; ms += 1500) {
    const auto& p = t.samples[ms / 8];
    const char* button = (ms / 1500) % 5 == 4 ? "right" : "left";
    t.clicks.push_back({ms, p.x, p.y, button});
    t.ups.push_back({ms + ((ms / 1500) % 3 == 0 ? 400u : 90u), p.x, p.y, button});
  }
  if (marks) {
    for (uint32_t ms = 2000; ms + 4000 < t.duration_ms; ms += 10000) {
      t.holos.push_back({ms, ms + 3000});
      t.zooms.push_back({ms + 5000, ms + 8000, 960, 540});
    }
  }
  return t;
}

// The highest resident memory of the export's ffmpegs together (the parts that run side
// by side), polled while they run.
class PeakMemory {
 public:
  void start() {
    run_ = true;
    t_ = std::thread([this] {
      while (run_) {
        long sum = 0;
        for (const auto& c : exporter::running_exports()) sum += status_kb(c->pid(), "VmRSS");
        peak_kb_ = std::max(peak_kb_, sum);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  long stop() {
    run_ = false;
    t_.join();
    return peak_kb_;
  }

 private:
  std::atomic<bool> run_{false};
  long peak_kb_ = 0;
  std::thread t_;
};

// The export's own work before ffmpeg: path, commands and sprite sheets.
double preparation_seconds(const recording::TrackFileOut& out, int seconds) {
  auto in = recording::parse_track_file(*recording::serialize_track_file(out));
  const auto t0 = Clock::now();
  exporter::StyleIn style;
  exporter::ExportTiming t;
  t.track_fps = t.source_fps = t.output_fps = 60;
  t.duration = t.trim_out = t.export_len = seconds;
  t.holos = in->holos;
  t.spotlight_on = !t.holos.empty();
  auto grid = exporter::cursor_frame_grid(t, style);
  auto path = exporter::compute_cursor_path(*in, style, grid);
  std::vector<exporter::SendCmd> cmds;
  exporter::cursor_commands(path, in->clicks, t, grid.frame_dt, cmds);
  exporter::ghost_commands(path, grid.frame_dt, cmds);
  if (t.spotlight_on) exporter::write_holo_commands(t.holos, path, 0, grid.frame_dt, 1920, 1080, cmds);
  exporter::ripple_commands(in->clicks, t, cmds);
  exporter::sort_commands(cmds);
  auto look = exporter::resolve_look(style);
  (void)core::encode_png(exporter::build_cursor_sheet(look));
  (void)core::encode_png(exporter::draw_ripple_sheet(look.click_style, look.color, false));
  if (t.spotlight_on) (void)core::encode_png(exporter::render_holo_mask(1920, 1080));
  return since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> lengths;
  for (int i = 1; i < argc; ++i) lengths.push_back(std::max(10, std::atoi(argv[i]) / 10 * 10));
  if (lengths.empty()) lengths = {10, 60, 180};

  const fs::path dir = core::temp_dir() / "ondararec-export-bench";
  fs::create_directories(dir / "tmp");
  host::HeadlessApp app([](const std::string&, const core::json::Json&) {}, [](int) {});
  const std::string enc = recording::H264_ENCODER();
  // ONDARA_BENCH_AT_ONCE sets how many parts run side by side (0: the export's own choice).
  const char* at_once_env = std::getenv("ONDARA_BENCH_AT_ONCE");
  const size_t at_once = at_once_env ? size_t(std::atoi(at_once_env)) : 0;
  std::printf("encoder %s, parts of at most 20 s, %s side by side, %u cores\n", enc.c_str(),
              at_once ? std::to_string(at_once).c_str() : "chosen", exporter::usable_cores());
  // The CPU ratio (all the export's ffmpegs over the transcode's) varies less than the
  // time ratio on a machine that other work keeps busy.
  std::printf("%6s %-16s %9s %9s %7s %9s %10s %9s\n", "len s", "variant", "export s", "x264 s", "ratio", "prep s",
              "ffmpeg MB", "cpu ratio");

  struct Row {
    int len;
    bool marks;
    double export_s;
    double baseline_s;
  };
  std::vector<Row> rows;
  for (int len : lengths) {
    const fs::path take = dir / ("take_" + std::to_string(len) + ".mp4");
    if (!make_take(dir / "base_10.mp4", take, len)) {
      std::fprintf(stderr, "could not make the %d s take\n", len);
      return 1;
    }
    // The baseline: the same clip through libx264 with the export's encoder settings.
    std::vector<std::string> base = {"-i", core::path_utf8(take), "-map", "0:v", "-map", "0:a?", "-c:v", enc};
    for (const auto& q : recording::encoder_quality_args(enc)) base.push_back(q);
    base.insert(base.end(), {"-pix_fmt", "yuv420p", "-movflags", "+faststart", core::path_utf8(dir / "baseline.mp4")});
    auto t0 = Clock::now();
    double cpu0 = children_cpu_s();
    const long base_peak = ffmpeg_peak_kb(base);
    const double baseline = since(t0), baseline_cpu = children_cpu_s() - cpu0;
    std::printf("%6d %-16s %9s %9.2f %7s %9s %10.0f %9s\n", len, "plain x264", "", baseline, "1.00", "",
                base_peak / 1024.0, "1.00");

    for (bool marks : {false, true}) {
      const auto track = make_track(len, marks);
      const std::string take_text = core::path_utf8(take);
      (void)core::write_file(core::u8path(recording::sidecar_path_for_write(take_text)),
                             *recording::serialize_track_file(track));
      const double prep = preparation_seconds(track, len);
      PeakMemory mem;
      mem.start();
      t0 = Clock::now();
      cpu0 = children_cpu_s();
      auto r = exporter::run_export(&app, take_text, {}, {dir / "tmp", 20, at_once});
      const double took = since(t0), cpu = children_cpu_s() - cpu0;
      const long peak = mem.stop();
      if (!r) {
        std::fprintf(stderr, "export failed: %s\n", r.error().c_str());
        return 1;
      }
      rows.push_back({len, marks, took, baseline});
      std::printf("%6d %-16s %9.2f %9.2f %7.2f %9.3f %10.0f %9.2f\n", len, marks ? "spotlight+zoom" : "cursor+clicks",
                  took, baseline, took / baseline, prep, peak / 1024.0, cpu / baseline_cpu);
      std::fflush(stdout);
    }
  }
  // Growth with length, against the shortest take of the same variant.
  for (bool marks : {false, true}) {
    const Row* first = nullptr;
    for (const auto& r : rows) {
      if (r.marks != marks) continue;
      if (!first) {
        first = &r;
        continue;
      }
      std::printf("%s: %d s costs %.1f times %d s (length ratio %.1f; the plain transcode %.1f)\n",
                  marks ? "spotlight+zoom" : "cursor+clicks", r.len, r.export_s / first->export_s, first->len,
                  double(r.len) / first->len, r.baseline_s / first->baseline_s);
    }
  }
  return 0;
}
