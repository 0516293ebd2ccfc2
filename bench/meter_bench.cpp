// The level meter's cost: the CPU of the program and its web processes over a fixed idle
// window with the main window showing, first with "Sem" (no meter), then with "Ambos" and
// "Mic", under a private Xvfb and PulseAudio whose sinks play a sound of changing
// loudness (so the bars move all the time). Each run starts the program afresh; the
// medians over the runs give the meter's share of a core (meter on minus "Sem").
//   meter_bench [seconds of each window, 20 unless given] [runs, 3 unless given]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../tests/integration/host/app_process.h"
#include "../tests/support/pulse_session.h"
#include "core/files.h"
#include "core/process.h"
#include "proc_figures.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using core::json::Json;

// A voice-like sound into the sink: a tone whose loudness rises and falls a few times a
// second, so every 50 ms peak differs from the one before.
std::unique_ptr<core::Child> play_changing(const fs::path& dir, const std::string& sink, int seconds) {
  const auto wav = dir / (sink + ".wav");
  const std::string v = "0.45*abs(sin(2*PI*1.7*t)*sin(2*PI*0.31*t))*sin(2*PI*330*t)";
  core::SpawnOptions gen;
  gen.program = "ffmpeg";
  gen.args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "aevalsrc=" + v + "|" + v + ":s=48000:d=" + std::to_string(seconds), "-c:a", "pcm_f32le",
              core::path_utf8(wav)};
  auto made = core::run_capture(gen);
  if (!made || !made->status.success()) return nullptr;
  core::SpawnOptions play;
  play.program = "paplay";
  play.args = {"-d", sink, core::path_utf8(wav)};
  auto child = core::spawn(play);
  return child ? std::move(*child) : nullptr;
}

struct Cpu {
  double all = 0;      // share of one core, program and web processes
  double program = 0;  // the program's own process
};

Cpu cpu_over(int pid, std::chrono::seconds window) {
  auto tree = bench::process_tree(pid);
  const double a0 = bench::cpu_seconds(tree), p0 = bench::cpu_seconds({pid});
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(window);
  tree = bench::process_tree(pid);  // the same processes; a new one would count from 0
  const double a1 = bench::cpu_seconds(tree), p1 = bench::cpu_seconds({pid});
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return {(a1 - a0) / secs, (p1 - p0) / secs};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int window = argc > 1 ? std::atoi(argv[1]) : 20;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  testsupport::TempTree tmp;
  testsupport::PulseSession pulse;
  if (!pulse.ok()) {
    std::fprintf(stderr, "%s\n", pulse.error().c_str());
    return 1;
  }
  const int play_for = runs * (3 * (window + 4) + 40) + 60;
  auto sys = play_changing(tmp.path(), "ondara_sys", play_for);
  auto mic = play_changing(tmp.path(), "ondara_mic", play_for);
  std::vector<std::pair<std::string, std::string>> choices = {{"none", "Sem"}, {"both", "Ambos"}, {"mic", "Mic"}};
  if (std::getenv("METER_BENCH_QUICK")) choices.pop_back();
  std::map<std::string, std::vector<double>> all, program;
  for (int r = 0; r < runs; ++r) {
    const fs::path home = tmp.path() / ("run" + std::to_string(r));
    itest::AppProcess app(home, {}, {{"HOME", (home / "home").string()}});
    app.wait_ready("main");
    std::this_thread::sleep_for(std::chrono::seconds(8));  // the hidden pages load meanwhile
    if (const char* js = std::getenv("METER_BENCH_JS")) (void)app.eval("main", js);
    for (const auto& [choice, label] : choices) {
      auto clicked = app.eval("main", "document.querySelector(\"#audio-mode [data-audio='" + choice +
                                          "']\").click(); return true;");
      if (!clicked.ok) {
        std::fprintf(stderr, "cannot choose %s: %s\n", label.c_str(), core::json::dump(clicked.value).c_str());
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::seconds(3));
      Cpu c = cpu_over(int(app.pid()), std::chrono::seconds(window));
      all[label].push_back(c.all);
      program[label].push_back(c.program);
      std::printf("run %d, %-5s: %5.1f %% of a core (program %4.1f %%, web processes %5.1f %%)\n", r + 1, label.c_str(),
                  100 * c.all, 100 * c.program, 100 * (c.all - c.program));
      std::fflush(stdout);
    }
  }
  if (sys) (void)sys->kill(), (void)sys->wait();
  if (mic) (void)mic->kill(), (void)mic->wait();
  const double base = median(all["Sem"]);
  std::printf("\nmedians over %d runs of %d s, idle main window:\n", runs, window);
  for (const auto& [choice, label] : choices) {
    const double m = median(all[label]);
    std::printf("  %-5s %5.1f %% of a core (program %4.1f %%); the meter's own: %+5.1f %% of a core; ratio to Sem %.2f\n",
                label.c_str(), 100 * m, 100 * median(program[label]), 100 * (m - base), base > 0 ? m / base : 0.0);
  }
  return 0;
}
