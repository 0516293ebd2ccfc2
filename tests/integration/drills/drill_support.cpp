#include "drill_support.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/files.h"
#include "integration/recording_finish/take_checks.h"

namespace testsupport {

namespace fs = std::filesystem;
using core::json::Json;

void wait_seconds(int s) { std::this_thread::sleep_for(std::chrono::seconds(s)); }

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void report(const std::string& drill, double recorded_s, double kept_s) {
  std::ostringstream o;
  o.precision(2);
  o << std::fixed << "drill " << drill << ": recorded " << recorded_s << " s, kept " << kept_s << " s";
  std::cout << o.str() << std::endl;
}

Json drill_start_args(const std::string& take, const janelas::MonitorGeom& m, bool smooth) {
  return take_start_args(take, m, smooth, nullptr, true);
}

double kept_seconds(const fs::path& folder, const std::string& take) {
  std::error_code ec;
  if (fs::is_regular_file(core::u8path(take), ec)) return probe_streams(take).duration_s;
  const std::string stem = core::path_utf8(core::u8path(take).stem()) + ".part";
  double sum = 0;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = core::path_utf8(e.path().filename());
    if (name.rfind(stem, 0) == 0 && e.path().extension() == ".mp4") sum += probe_streams(core::path_utf8(e.path())).duration_s;
  }
  return sum;
}

// ---- the small disk -------------------------------------------------------------------

SmallDisk::SmallDisk(fs::path where, int megabytes) : path_(std::move(where)) {
  fs::create_directories(path_);
  options_ = "size=" + std::to_string(megabytes) + "m,mode=0755";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options_.c_str()) != 0)
    error_ = std::string("cannot mount a tmpfs (the drills run in a mount namespace of their own): ") + strerror(errno);
}

SmallDisk::~SmallDisk() {
  if (!ok()) return;
  (void)read_only(false);
  (void)::umount2(path_.c_str(), MNT_DETACH);
}

bool SmallDisk::fill() {
  const fs::path filler = path_ / "enchimento";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20, 'x');
  for (size_t n = block.size(); n > 0; n /= 2)
    while (::write(fd, block.data(), n) == ssize_t(n)) {
    }
  ::close(fd);
  return true;
}

void SmallDisk::empty_filler() {
  std::error_code ec;
  fs::remove(path_ / "enchimento", ec);
}

// A read-only bind mount over the folder: what is already open for writing goes on
// (as on a share that turned read-only), every new file or removal is refused.
bool SmallDisk::read_only(bool on) {
  if (on) {
    if (::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  // Only the bind mount goes; the tmpfs under it stays.
  std::ifstream mounts("/proc/self/mounts");
  int count = 0;
  for (std::string line; std::getline(mounts, line);)
    if (line.find(" " + path_.string() + " ") != std::string::npos) ++count;
  return count < 2 || ::umount2(path_.c_str(), 0) == 0;
}

// ---- the driver with a missing or hung ffmpeg ------------------------------------------

namespace {

// The answers in order, true for an error sentence.
std::vector<bool> refusals(const std::string& output) {
  std::vector<bool> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    auto j = core::json::parse_payload(line);
    if (!j || !j->is_object() || j->contains("event")) continue;
    out.push_back(j->contains("err") && (*j)["err"].is_string() && !(*j)["err"].get<std::string>().empty());
  }
  return out;
}

}  // namespace

DriverRun::DriverRun(const janelas::MonitorGeom& m, const fs::path& folder, FakeFfmpeg ffmpeg) {
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  const fs::path pids = folder / "pids";
  if (ffmpeg == FakeFfmpeg::Hung) {
    // Never writes, never ends on its own: the way a capture stuck in a driver looks.
    std::ofstream(bin / "ffmpeg") << "#!/bin/sh\necho $$ >> '" << pids.string() << "'\nexec /bin/sleep 3600\n";
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  }
  const fs::path input = folder / "in.jsonl";
  std::ofstream(input) << core::json::dump(Json{{"cmd", "start_recording"},
                                                {"args", drill_start_args(core::path_utf8(folder / "take.mp4"), m)}})
                       << "\n{\"sleep_ms\":2000}\n{\"cmd\":\"stop_recording\"}\n";

  core::SpawnOptions o;
  o.program = "/usr/bin/env";
  o.args = {"PATH=" + bin.string(), ONDARA_INVOKE};
  o.in = core::Stdio::truncate(input);
  o.out = core::Stdio::pipe();
  o.own_process_group = true;
  const auto t0 = Clock::now();
  auto child = core::spawn(o);
  if (!child) {
    output_ = child.error();
    return;
  }
  std::mutex mu;
  auto out = (*child)->take_stdout();
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      auto r = out->read(buf, sizeof buf);
      if (!r || *r == 0) return;
      std::lock_guard<std::mutex> l(mu);
      output_.append(buf, *r);
      if (start_answer_s_ == 0 && !refusals(output_).empty()) start_answer_s_ = seconds_since(t0);
    }
  });
  auto st = (*child)->wait_for(std::chrono::minutes(2));
  finished_ = st && st->has_value();
  total_s_ = seconds_since(t0);
  (void)(*child)->kill_tree();
  std::ifstream listed(pids);
  for (long pid; listed >> pid;) ::kill(pid_t(pid), SIGKILL);
  reader.join();
}

bool DriverRun::start_refused() const {
  auto r = refusals(output_);
  return !r.empty() && r[0];
}

bool DriverRun::refused() const {
  auto r = refusals(output_);
  return std::find(r.begin(), r.end(), true) != r.end();
}

void report_answer(const std::string& drill, const DriverRun& run) {
  std::ostringstream o;
  o.precision(2);
  o << std::fixed << "drill " << drill << ": start answered after " << run.start_answer_s() << " s, driver done after "
    << run.total_s() << " s, kept 0.00 s (nothing could be recorded)";
  std::cout << o.str() << std::endl;
}

// ---- the process's own figures ---------------------------------------------------------

ProcessFigures ProcessFigures::now() {
  ProcessFigures f;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) f.rss_kb = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) f.threads = std::stoi(line.substr(8));
  }
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++f.descriptors;
  return f;
}

std::string ProcessFigures::text() const {
  return std::to_string(rss_kb / 1024) + " MB resident, " + std::to_string(threads) + " threads, " +
         std::to_string(descriptors) + " descriptors";
}

}  // namespace testsupport
