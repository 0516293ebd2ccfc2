// Recording cost on a private 1920 x 1080 Xvfb screen whose content changes on every
// frame (an animating client of this benchmark's own): the program's capture against a
// plain ffmpeg x11grab run with the same size, rate and encoder settings, measured in the
// same run; frames in the take against the frames its length asks for, the frames ffmpeg
// duplicated or dropped; and the cursor tracker's CPU time at its sampling rate. Linux
// only. Not a test.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_ffmpeg.h"
#include "screen_animator.h"
#include "core/files.h"
#include "core/process.h"
#include "recording/capture_args.h"
#include "recording/capture_start.h"
#include "recording/ffmpeg_encoder.h"
#include "recording/tracker.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::children_cpu_s;
using bench::since;

namespace {


// Xvfb on a free display number, which it writes to the pipe once it accepts clients.
// It is ended only after this process has ended: the program's own connections (the
// tracker keeps one for the process) would otherwise see the server go and have Xlib
// end the process with status 1, after everything was measured. A guard process that
// waits for this one to end ends the server.
struct Xvfb {
  pid_t pid = -1;
  std::string display;
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0) return false;
    display = ":" + std::to_string(std::atoi(buf));
    return guard();
  }

 private:
  bool guard() {
    int alive[2];
    if (pipe(alive) != 0) return false;
    const pid_t g = fork();
    if (g < 0) return false;
    if (g == 0) {
      close(alive[1]);
      char c;
      while (read(alive[0], &c, 1) != 0) {
      }  // the write end closes when the benchmark's process ends, however it ends
      kill(pid, SIGTERM);
      _exit(0);
    }
    close(alive[0]);
    (void)fcntl(alive[1], F_SETFD, FD_CLOEXEC);  // held by this process alone, not by ffmpeg
    return true;
  }
};

double self_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int64_t count_frames(const fs::path& video) {
  core::SpawnOptions o;
  o.program = "ffprobe";
  o.args = {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
            "-of", "csv=p=0", core::path_utf8(video)};
  auto r = core::run_capture(o);
  return r ? std::atoll(r->out.c_str()) : -1;
}

struct Run {
  double cpu_s = 0;
  double recorded_s = 0;  // from the start of ffmpeg to the stop, as a take is timed
  int64_t frames = 0;
  int64_t dup = 0, drop = 0;
  double startup_s = 0;  // to the first progress report with a frame
};

// The value of the last "key=N" line.
void read_counter(const std::string& line, const char* key, int64_t& into) {
  const std::string k = std::string(key) + "=";
  if (line.rfind(k, 0) == 0) into = std::atoll(line.c_str() + k.size());
}

// The program's own capture of the whole screen for `seconds`, stopped as a take is.
Run program_capture(const fs::path& out, uint32_t fps, int seconds) {
  recording::CaptureArgs a;
  a.out = core::path_utf8(out);
  a.fps = fps;
  recording::MonitorTarget m;
  m.desktop = {0, 0, 0, 0, 1920, 1080};
  a.target = recording::CaptureTarget::monitor(m);
  a.w = 1920;
  a.h = 1080;
  a.encoder = "libx264";
  const auto log = recording::CaptureLog::make();
  auto opts = recording::capture_process(a, *log);
  Run r;
  if (!opts) return r;
  opts->program = recording::FFMPEG_PATH();
  const double cpu0 = children_cpu_s();
  const auto t0 = Clock::now();
  auto child = core::spawn(*opts);
  if (!child) return r;
  auto out_pipe = (*child)->take_stdout();
  std::atomic<bool> first{false};
  Clock::time_point t_first{};
  std::thread reader([&] {
    if (!out_pipe) return;
    char buf[4096];
    std::string pending;
    for (;;) {
      auto n = out_pipe->read(buf, sizeof buf);
      if (!n || *n == 0) break;
      pending.append(buf, *n);
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        const std::string line = pending.substr(0, nl);
        int64_t frame = 0;
        read_counter(line, "frame", frame);
        if (frame > 0 && !first.exchange(true)) t_first = Clock::now();
        read_counter(line, "dup_frames", r.dup);
        read_counter(line, "drop_frames", r.drop);
      }
    }
  });
  while (since(t0) < seconds) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t_stop = Clock::now();
  recording::stop_ffmpeg_gracefully(std::move(*child));
  reader.join();
  r.cpu_s = children_cpu_s() - cpu0;
  r.recorded_s = std::chrono::duration<double>(t_stop - t0).count();
  r.startup_s = first ? std::chrono::duration<double>(t_first - t0).count() : -1;
  r.frames = count_frames(out);
  return r;
}

// Plain x11grab into libx264 with the same size, rate and quality, for `seconds`.
double plain_capture(const std::string& display, const fs::path& out, uint32_t fps, int seconds) {
  std::vector<std::string> args = {"-f", "x11grab", "-framerate", std::to_string(fps), "-video_size", "1920x1080",
                                   "-draw_mouse", "1", "-i", display + "+0,0", "-t", std::to_string(seconds),
                                   "-c:v", "libx264"};
  for (const auto& q : recording::encoder_quality_args("libx264")) args.push_back(q);
  args.insert(args.end(), {"-pix_fmt", "yuv420p", "-r", std::to_string(fps), "-g", std::to_string(2 * fps),
                           core::path_utf8(out)});
  const double cpu0 = children_cpu_s();
  (void)bench::ffmpeg(args);
  return children_cpu_s() - cpu0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  Xvfb x;
  if (!x.start()) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  setenv("DISPLAY", x.display.c_str(), 1);
  const fs::path dir = core::temp_dir() / "ondararec-record-bench";
  fs::create_directories(dir);
  std::printf("%d s takes of a 1920x1080 screen repainted 120 times a second, %u cores\n", seconds,
              std::thread::hardware_concurrency());
  std::printf("%4s %8s %9s %6s %6s %11s %11s %7s\n", "fps", "frames", "expected", "dup", "drop", "program cpu",
              "x11grab cpu", "ratio");
  for (uint32_t fps : {30u, 60u}) {
    bench::ScreenAnimator anim(x.display, 1920, 1080);
    anim.start();
    const Run p = program_capture(dir / "take.mp4", fps, seconds);
    const double plain = plain_capture(x.display, dir / "plain.mp4", fps, seconds);
    anim.stop();
    const double expected = p.recorded_s * fps;
    std::printf("%4u %8lld %9.0f %6lld %6lld %10.1fs %10.1fs %7.2f   (frames %.3f of expected; first frame "
                "reported after %.2f s)\n",
                fps, (long long)p.frames, expected, (long long)p.dup, (long long)p.drop, p.cpu_s, plain, p.cpu_s / plain,
                double(p.frames) / expected, p.startup_s);
    std::fflush(stdout);
  }

  // The tracker alone, on a still screen: its CPU time per second of take.
  const int tracked = 10;
  const double cpu0 = self_cpu_s();
  auto tracker = recording::tracker_start(recording::TrackTarget{}, true);
  std::this_thread::sleep_for(std::chrono::seconds(tracked));
  recording::tracker_stop(*tracker);
  const double cpu = self_cpu_s() - cpu0;
  auto data = recording::take_track_data(*tracker);
  const double rate = data ? double(data->samples.size()) / tracked : 0;
  std::printf("tracker: %.2f ms of CPU per second of take, sampling %.0f times a second (%.3f ms per sample)\n",
              cpu * 1000 / tracked, rate, rate > 0 ? cpu * 1000 / tracked / rate : 0.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
