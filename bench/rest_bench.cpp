// The program at rest against a minimal GTK + WebKitGTK program showing the same built
// page, both started the same way in this run, in turns (minimal, program, minimal, ...)
// so that neither has the warmer caches: the time from launch to the main window's first
// painted page on the screen, and the memory once settled (the program's other pages
// loaded and its memory no longer growing), summed over the process and all its children
// as resident memory (RSS: every process's resident pages, shared ones counted in each)
// and as proportional set size (PSS: shared pages split among the processes sharing them).
//   rest_bench PROGRAM MINIMAL PAGE.html [runs of each, 3 unless given]
#include "proc_figures.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string role_of(Display* d, Window w) {
  Atom role = XInternAtom(d, "WM_WINDOW_ROLE", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, role, 0, 64, False, XA_STRING, &type, &format, &n, &after, &data) == Success && data)
    out.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return out;
}

// A mapped top-level window with the role "main" whose picture holds a painted page
// (many colours: text and its shading), not a blank or single-colour background.
bool main_painted(Display* d) {
  Window root = DefaultRootWindow(d), parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &kids, &n)) return false;
  bool painted = false;
  std::vector<Window> todo(kids, kids + n);
  if (kids) XFree(kids);
  for (size_t i = 0; i < todo.size() && !painted; ++i) {
    Window w = todo[i];
    if (role_of(d, w) != "main") {
      Window r, p, *c = nullptr;
      unsigned m = 0;
      if (XQueryTree(d, w, &r, &p, &c, &m) && c) {
        todo.insert(todo.end(), c, c + m);
        XFree(c);
      }
      continue;
    }
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) continue;
    XImage* img = XGetImage(d, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) continue;
    std::set<unsigned long> colours;
    for (int y = 0; y < a.height && colours.size() < 64; y += 3)
      for (int x = 0; x < a.width; x += 3) colours.insert(XGetPixel(img, x, y));
    XDestroyImage(img);
    painted = colours.size() >= 64;
  }
  return painted;
}

struct Figures {
  double first_paint_s = -1;
  double settled_s = 0;  // from the first paint to the reading of the memory
  bool settled = false;
  bench::Memory memory;
  size_t processes = 0;
};

// Settled: the last kSteadyFor brought the resident total of the process tree no new
// peak more than 1 % above the peak before it, with the same processes, at least
// kMinSettle after the first paint (the program's hidden pages start loading once the
// main one has, or a few seconds after). A page that keeps working (the main page's live
// preview) moves the memory up and down without growing it. The figures are the medians
// of that last stretch's samples.
constexpr auto kSample = std::chrono::milliseconds(250);
constexpr auto kSteadyFor = std::chrono::seconds(5);
constexpr auto kMinSettle = std::chrono::seconds(8);
constexpr auto kMaxSettle = std::chrono::seconds(120);

long median_of(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Figures measure(std::vector<std::string> argv, const fs::path& home) {
  fs::remove_all(home);
  fs::create_directories(home);
  Figures f;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return f;
  // A window may go between its listing and its query; that is no reason to stop.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setpgid(0, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  while (Clock::now() - start < std::chrono::seconds(120)) {
    if (main_painted(d)) {
      f.first_paint_s = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (f.first_paint_s >= 0) {
    auto painted = Clock::now();
    struct Sample {
      Clock::time_point at;
      bench::Memory memory;
      size_t processes;
    };
    std::vector<Sample> samples;
    for (;;) {
      auto now = Clock::now();
      auto pids = bench::process_tree(pid);
      samples.push_back({now, bench::memory_of(pids), pids.size()});
      size_t first_recent = samples.size();
      while (first_recent > 0 && now - samples[first_recent - 1].at <= kSteadyFor) --first_recent;
      long earlier_peak = 0, recent_peak = 0;
      bool same_processes = true;
      for (size_t i = 0; i < samples.size(); ++i) {
        long& peak = i < first_recent ? earlier_peak : recent_peak;
        peak = std::max(peak, samples[i].memory.rss_kb);
        if (i >= first_recent) same_processes = same_processes && samples[i].processes == pids.size();
      }
      bool steady = now - painted >= kMinSettle && first_recent > 0 && same_processes &&
                    double(recent_peak) <= 1.01 * double(earlier_peak);
      if (steady || now - painted >= kMaxSettle) {
        std::vector<long> rss, pss;
        for (size_t i = first_recent; i < samples.size(); ++i) {
          rss.push_back(samples[i].memory.rss_kb);
          pss.push_back(samples[i].memory.pss_kb);
        }
        f.settled = steady;
        f.settled_s = std::chrono::duration<double>(now - painted).count();
        f.memory = {median_of(rss), median_of(pss)};
        f.processes = pids.size();
        break;
      }
      std::this_thread::sleep_for(kSample);
    }
  }
  kill(-pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  XCloseDisplay(d);
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Medians {
  double first_paint_s, rss_mb, pss_mb;
};

Medians medians(const std::vector<Figures>& runs) {
  std::vector<double> paint, rss, pss;
  for (const auto& r : runs) {
    paint.push_back(r.first_paint_s);
    rss.push_back(double(r.memory.rss_kb) / 1024.0);
    pss.push_back(double(r.memory.pss_kb) / 1024.0);
  }
  return {median(paint), median(rss), median(pss)};
}

void print_run(const char* who, int run, const Figures& f) {
  std::printf("%-20s %4d %14.2f %10.1f %10.1f %10zu %9.1f%s\n", who, run, f.first_paint_s,
              double(f.memory.rss_kb) / 1024.0, double(f.memory.pss_kb) / 1024.0, f.processes, f.settled_s,
              f.settled ? "" : " (still changing)");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: rest_bench PROGRAM MINIMAL PAGE.html [runs of each]\n");
    return 2;
  }
  int runs = argc > 4 ? std::atoi(argv[4]) : 3;
  if (runs < 1) runs = 1;
  fs::path home = fs::temp_directory_path() / ("ondara-rest-bench-" + std::to_string(getpid()));
  std::printf("%-20s %4s %14s %10s %10s %10s %9s\n", "", "run", "first paint s", "RSS MB", "PSS MB", "processes",
              "settle s");
  std::vector<Figures> base, prog;
  for (int i = 1; i <= runs; ++i) {
    base.push_back(measure({argv[2], argv[3]}, home));
    print_run("minimal WebKitGTK", i, base.back());
    prog.push_back(measure({argv[1]}, home));
    print_run("program at rest", i, prog.back());
    if (base.back().first_paint_s < 0 || prog.back().first_paint_s < 0) {
      fs::remove_all(home);
      std::fprintf(stderr, "a main window never showed a painted page\n");
      return 1;
    }
  }
  fs::remove_all(home);
  Medians b = medians(base), p = medians(prog);
  std::printf("%-20s %4s %14.2f %10.1f %10.1f\n", "minimal, median", "", b.first_paint_s, b.rss_mb, b.pss_mb);
  std::printf("%-20s %4s %14.2f %10.1f %10.1f\n", "program, median", "", p.first_paint_s, p.rss_mb, p.pss_mb);
  std::printf("RSS: resident memory summed over the process and all its children (shared pages counted in each);\n"
              "PSS: the same with each shared page split among its processes. Ratios of the medians, program over\n"
              "minimal program:\n");
  std::printf("  first paint             %.2f x  (target <= 1.5 x)\n", p.first_paint_s / b.first_paint_s);
  std::printf("  memory at rest, RSS     %.2f x  (target <= 1.5 x)\n", p.rss_mb / b.rss_mb);
  std::printf("  memory at rest, PSS     %.2f x\n", p.pss_mb / b.pss_mb);
  return 0;
}
