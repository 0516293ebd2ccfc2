// The program at rest against a minimal GTK + WebKitGTK program showing the same built
// page, both started the same way in this run: the time from launch to the main
// window's first painted page on the screen, and the memory (PSS, summed over the
// process and all its children) once settled.
//   rest_bench PROGRAM MINIMAL PAGE.html [settle seconds]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::vector<int> descendants(int root) {
  std::vector<int> all{root};
  for (size_t i = 0; i < all.size(); ++i)
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(e.path() / "stat");
      std::string line;
      std::getline(stat, line);
      size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string state;
      int ppid = 0;
      rest >> state >> ppid;
      if (ppid == all[i]) all.push_back(std::stoi(name));
    }
  return all;
}

// kB of proportional set size summed over the processes.
long pss_kb(const std::vector<int>& pids) {
  long total = 0;
  for (int pid : pids) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string key; f >> key;) {
      long v = 0;
      if (key == "Pss:" && f >> v) total += v;
      f.ignore(1 << 12, '\n');
    }
  }
  return total;
}

struct Figures {
  double first_paint_s = -1;
  long pss_kb = 0;
  size_t processes = 0;
};

Figures measure(std::vector<std::string> argv, const fs::path& home, int settle_s) {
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
  std::this_thread::sleep_for(std::chrono::seconds(settle_s));
  auto pids = descendants(pid);
  f.processes = pids.size();
  f.pss_kb = pss_kb(pids);
  kill(-pid, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  XCloseDisplay(d);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: rest_bench PROGRAM MINIMAL PAGE.html [settle seconds]\n");
    return 2;
  }
  int settle = argc > 4 ? std::atoi(argv[4]) : 8;
  fs::path home = fs::temp_directory_path() / ("ondara-rest-bench-" + std::to_string(getpid()));
  Figures base = measure({argv[2], argv[3]}, home, settle);
  Figures prog = measure({argv[1]}, home, settle);
  fs::remove_all(home);
  if (base.first_paint_s < 0 || prog.first_paint_s < 0) {
    std::fprintf(stderr, "a main window never showed a painted page\n");
    return 1;
  }
  std::printf("%-22s %14s %12s %10s\n", "", "first paint s", "PSS MB", "processes");
  std::printf("%-22s %14.2f %12.1f %10zu\n", "minimal WebKitGTK", base.first_paint_s, base.pss_kb / 1024.0,
              base.processes);
  std::printf("%-22s %14.2f %12.1f %10zu\n", "program at rest", prog.first_paint_s, prog.pss_kb / 1024.0,
              prog.processes);
  std::printf("ratio: first paint %.2f x, memory %.2f x (targets <= 1.5 x)\n", prog.first_paint_s / base.first_paint_s,
              double(prog.pss_kb) / double(base.pss_kb));
  return 0;
}
