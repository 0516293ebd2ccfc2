#include "drill_support.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/files.h"
#include "support/pulse_session.h"
#include "integration/recording_finish/take_checks.h"
#include "support/stand_in_program.h"

namespace testsupport {

namespace fs = std::filesystem;
using core::json::Json;

// The server is made on the first call and shared by all later ones. A server that failed to start
// is returned too, so callers check ok() first.
PulseSession& drill_pulse() {
  // Never destroyed: the engine's threads may still hold streams on it at exit.
  static PulseSession* p = [] {
    auto* made = new PulseSession();
    if (made->ok()) made->keep_monitors_live();
    return made;
  }();
  return *p;
}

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

// A finished file at the take's own path decides the answer alone. Without one, the segments are
// found by name: for "take.mp4" every "take.part*.mp4" in the folder is added up, and a folder
// that cannot be opened gives 0.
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
  // 8 megabytes become "size=8m,mode=0755". The mount needs the right to mount; a refusal lands in
  // error_ and makes ok() false.
  options_ = "size=" + std::to_string(megabytes) + "m,mode=0755";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options_.c_str()) != 0)
    error_ = std::string("cannot mount a tmpfs (the drills run in a mount namespace of their own): ") + strerror(errno);
}

SmallDisk::~SmallDisk() {
  // After a failed mount there is nothing to take down. Otherwise the read-only layer has to go
  // first, since it lies on top of the tmpfs at the same path; the lazy detach then works even
  // while files on the disk are still open.
  if (!ok()) return;
  (void)read_only(false);
  (void)::umount2(path_.c_str(), MNT_DETACH);
}

bool SmallDisk::fill() {
  const fs::path filler = path_ / "enchimento";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20, 'x');
  // Each block size is written until a write fails or comes up short, then the size is halved,
  // from 1048576 bytes down to 1. Large blocks fill most of the disk quickly and the small ones
  // take the remainder that a large one no longer fits in.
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
  // Two calls are needed because the kernel ignores the read-only flag on the call that creates a
  // bind mount; only the remount applies it.
  if (on) {
    if (::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  // Only the bind mount goes; the tmpfs under it stays.
  std::ifstream mounts("/proc/self/mounts");
  // The mount point stands between spaces in each line, so the search matches the whole path and
  // not a longer one. A count of 1 is the tmpfs alone, with nothing to undo; 2 means the bind
  // mount is on top, and one unmount removes just that.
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
    // Events and lines that do not parse are skipped, so positions in the result follow the
    // commands: 0 is the start's answer, 1 the stop's. A missing, non-string or empty "err" counts
    // as success.
    if (!j || !j->is_object() || j->contains("event")) continue;
    out.push_back(j->contains("err") && (*j)["err"].is_string() && !(*j)["err"].get<std::string>().empty());
  }
  return out;
}

// The ffmpeg on this process's own search path.
std::string real_ffmpeg() { return find_on_path("ffmpeg").value_or("/usr/bin/ffmpeg"); }

}  // namespace

DriverRun::DriverRun(const janelas::MonitorGeom& m, const fs::path& folder, FakeFfmpeg ffmpeg, int record_ms) {
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  const fs::path pids = folder / "pids";
  // The shell writes its own pid and exec keeps it, so the listed pid is that of the sleep, which
  // the constructor kills later. /bin/sleep is spelled out because this run's search path holds
  // only the bin folder. For Missing, that folder stays empty.
  if (ffmpeg == FakeFfmpeg::Hung) {
    // Never writes, never ends on its own: the way a capture stuck in a driver looks.
    std::ofstream(bin / "ffmpeg") << "#!/bin/sh\necho $$ >> '" << pids.string() << "'\nexec /bin/sleep 3600\n";
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  }
  const fs::path mix_start = folder / "mix-start";
  // The second loop rotates the arguments: each is dropped from the front and appended at the
  // back, with -re slipped in before every -i. "-i a -i b out" thus becomes "-re -i a -re -i b
  // out", in the same order. Runs without a filter graph pass through untouched.
  if (ffmpeg == FakeFfmpeg::SlowMix) {
    // The mix is the run with a filter graph: each of its inputs is read in real time,
    // so it takes at least as long as the take, and reports its progress all along.
    std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n"
                                     "mix=\n"
                                     "for a; do [ \"$a\" = -filter_complex ] && mix=1; done\n"
                                     "if [ \"$mix\" ]; then\n"
                                     "  date +%s.%N > '" << mix_start.string() << "'\n"
                                     "  for a; do shift; [ \"$a\" = -i ] && set -- \"$@\" -re; set -- \"$@\" \"$a\"; done\n"
                                     "fi\n"
                                     "exec '" << real_ffmpeg() << "' \"$@\"\n";
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  }
  const fs::path input = folder / "in.jsonl";
  std::ofstream(input) << core::json::dump(Json{{"cmd", "start_recording"},
                                                {"args", drill_start_args(core::path_utf8(folder / "take.mp4"), m)}})
                       << "\n{\"sleep_ms\":" << record_ms << "}\n{\"cmd\":\"stop_recording\"}\n";

  core::SpawnOptions o;
  o.program = "/usr/bin/env";
  const char* path = ::getenv("PATH");
  // Only the slow mix keeps the old search path behind the bin folder, as its script calls date.
  // The other two must not find a real ffmpeg there.
  o.args = {"PATH=" + bin.string() + (ffmpeg == FakeFfmpeg::SlowMix && path ? std::string(":") + path : ""),
            ONDARA_INVOKE};
  o.in = core::Stdio::truncate(input);
  o.out = core::Stdio::pipe();
  o.own_process_group = true;
  const auto t0 = Clock::now();
  // The script stamps the mix with date, which is wall-clock time, so the start is also taken on
  // that clock; the steady t0 could not be compared with it.
  const double t0_unix = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto child = core::spawn(o);
  if (!child) {
    output_ = child.error();
    return;
  }
  std::mutex mu;
  auto out = (*child)->take_stdout();
  // The output is drained while the main thread waits, or a driver that filled the pipe would
  // block and never end.
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      auto r = out->read(buf, sizeof buf);
      if (!r || *r == 0) return;
      std::lock_guard<std::mutex> l(mu);
      output_.append(buf, *r);
      // Zero stands for "no answer yet". The whole output is parsed again after each chunk, so an
      // answer split over two reads is counted once its rest has arrived.
      if (start_answer_s_ == 0 && !refusals(output_).empty()) start_answer_s_ = seconds_since(t0);
    }
  });
  // With the default 2000 ms the limit is 122 s. finished_ says only that the driver ended within
  // it, not how it exited.
  auto st = (*child)->wait_for(std::chrono::minutes(2) + std::chrono::milliseconds(record_ms));
  finished_ = st && st->has_value();
  total_s_ = seconds_since(t0);
  (void)(*child)->kill_tree();
  std::ifstream listed(pids);
  // This comes before the join: a survivor still holding the write end of the pipe would keep the
  // reader from seeing its end.
  for (long pid; listed >> pid;) ::kill(pid_t(pid), SIGKILL);
  reader.join();
  std::ifstream began(mix_start);
  double at = 0;
  // A stamp of 1003.5 against a start at 1000.0 gives 3.5 s. Without a stamp file the value stays
  // empty.
  if (began >> at) mix_started_s_ = at - t0_unix;
}

bool DriverRun::start_refused() const {
  auto r = refusals(output_);
  // False also covers a driver that gave no answer at all.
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

// ---- a take killed while it is finished -------------------------------------------------

namespace {

bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The process name sits in parentheses and may itself contain spaces or parentheses, so the
  // state is looked for after the last one, as in "123 (name) Z 1". A zombie counts as gone: it
  // has ended and merely waits for its parent.
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z';
}

// Every process below `root`, deepest last.
std::vector<pid_t> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is left out.
    if (!std::getline(stat, line)) continue;
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(line.substr(paren + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    parents.push_back({pid_t(std::stol(name)), pid_t(ppid)});
  }
  std::vector<pid_t> out{root};
  // The list grows while it is walked, which is why it goes by index. With 11 a child of 10 and 12
  // a child of 11, root 10 gives 10, 11, 12, and the root is then dropped.
  for (size_t i = 0; i < out.size(); ++i)
    for (const auto& [pid, ppid] : parents)
      if (ppid == out[i]) out.push_back(pid);
  out.erase(out.begin());
  return out;
}

}  // namespace

TakeKilledWhileFinishing::TakeKilledWhileFinishing(const fs::path& take, std::chrono::milliseconds run,
                                                   FinishMoment at) {
  TakeChild started = start_take_child(take, {"audio", "stop"}, true);
  if (!started.child) {
    error_ = started.error;
    return;
  }
  auto& child = started.child;
  const pid_t capture = pid_t(started.capture_pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(run);
  // Measured before the newline that asks for the stop, so the time spent finishing is not counted
  // as recorded.
  recorded_ = seconds_since(t0);
  (void)child->write_stdin("\n");
  const fs::path mixing = core::u8path(core::path_utf8(take) + ".muxing.mp4");
  bool reached = false;
  // The moment may be brief, so it is polled every 2 ms, for a minute at most. The kill follows
  // either way, and a moment never reached is reported as an error.
  for (const auto until = Clock::now() + std::chrono::minutes(1); !reached && Clock::now() < until;) {
    std::error_code ec;
    reached = at == FinishMoment::capture_stopped ? process_gone(capture) : fs::exists(mixing, ec);
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The program and every process it started end at once.
  const pid_t self = pid_t(child->pid());
  ::kill(self, SIGSTOP);  // it starts nothing more, and its children stay its own
  for (pid_t p : descendants(self)) ::kill(p, SIGKILL);
  ::kill(self, SIGKILL);
  (void)child->wait();
  if (!reached) error_ = "the finish never reached the moment of the kill";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

DriverTake driver_take(const std::string& take, const Json& start_args, std::chrono::milliseconds hold) {
  DriverTake t;
  const fs::path input = core::u8path(take + ".in.jsonl");
  std::ofstream(input) << core::json::dump(Json{{"cmd", "start_recording"}, {"args", start_args}})
                       << "\n{\"sleep_ms\":" << hold.count() << "}\n{\"cmd\":\"stop_recording\"}\n";
  core::SpawnOptions o;
  o.program = ONDARA_INVOKE;
  o.in = core::Stdio::truncate(input);
  o.own_process_group = true;
  auto r = core::run_capture(o);
  std::error_code ec;
  fs::remove(input, ec);
  if (!r) {
    t.output = r.error();
    return t;
  }
  t.output = r->out;
  auto answers = refusals(t.output);
  // Both flags need an actual answer: a driver that died early leaves them false.
  t.started = !answers.empty() && !answers[0];
  t.stopped = answers.size() > 1 && !answers[1];
  return t;
}

CpuLoad::CpuLoad(int workers) {
  core::SpawnOptions o;
  o.program = "stress-ng";
  o.args = {"--cpu", std::to_string(workers), "--quiet"};
  o.own_process_group = true;
  // As another program's work would be: in a session of its own, which the kernel's
  // group scheduling weighs against the program's session as a whole, rather than one
  // thread at a time inside the program's own.
  o.keep_pace = true;
  auto c = core::spawn(o);
  // A failed spawn leaves child_ null, which is what ok() reports.
  if (c) child_ = std::move(*c);
  // The loops need a moment to take the cores.
  if (child_) std::this_thread::sleep_for(std::chrono::seconds(2));
}

CpuLoad::~CpuLoad() {
  if (!child_) return;
  (void)child_->kill_tree();
  (void)child_->wait();
}

// ---- the process's own figures ---------------------------------------------------------

ProcessFigures ProcessFigures::now() {
  ProcessFigures f;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The number after the label is read with its leading blanks skipped and the unit ignored.
    if (line.rfind("VmRSS:", 0) == 0) f.rss_kb = std::stol(line.substr(6));
    if (line.rfind("Threads:", 0) == 0) f.threads = std::stoi(line.substr(8));
  }
  std::error_code ec;
  // The count includes the descriptors this function itself has open, the status file and the
  // directory being listed, so it suits comparing two readings better than an exact total.
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    ++f.descriptors;
  return f;
}

std::string ProcessFigures::text() const {
  return std::to_string(rss_kb / 1024) + " MB resident, " + std::to_string(threads) + " threads, " +
         std::to_string(descriptors) + " descriptors";
}

}  // namespace testsupport
