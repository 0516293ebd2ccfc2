// Child processes on POSIX: fork and exec on one long-lived thread, with a parent-death
// signal armed in between so that no child outlives the program. Between fork and exec
// only async-signal-safe calls run, and every descriptor we open is O_CLOEXEC: a spawn
// on another thread never inherits this spawn's pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/linux/unique_fd.h"
#include "core/os_error.h"
#include "core/process.h"
#include "core/thread.h"

extern char** environ;

namespace core {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

using Fd = posix::UniqueFd;

Err errno_err(int code) { return Err(os_error_text(code)); }

// Writing to a child that has gone must be an EPIPE error, not the end of this process.
// A handler the program installed itself is left alone.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
      struct sigaction ign {};
      ign.sa_handler = SIG_IGN;
      sigemptyset(&ign.sa_mask);
      sigaction(SIGPIPE, &ign, nullptr);
    }
  });
}

// A parent started without standard streams hands out 0..2 for new descriptors; the
// child's dup2 onto 0..2 must not overwrite a source it still has to copy.
Result<Fd> clear_of_std(Fd fd) {
  if (fd.get() > 2) return fd;
  int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return errno_err(errno);
  return Fd(moved);
}

// One standard stream: the descriptor the child gets (none for Inherit) and, for a
// pipe, the end this process keeps.
struct Stream {
  Fd child;
  Fd parent;
};

Result<Stream> open_stream(const Stdio& s, bool is_input) {
  Stream st;
  int fd = -1;
  switch (s.kind) {
    case Stdio::Kind::Inherit:
      return st;
    case Stdio::Kind::Null:
      fd = ::open("/dev/null", (is_input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      break;
    case Stdio::Kind::FileTruncate:
    case Stdio::Kind::FileAppend:
      if (is_input) {
        fd = ::open(s.file.c_str(), O_RDONLY | O_CLOEXEC);
      } else {
        int mode = s.kind == Stdio::Kind::FileTruncate ? O_TRUNC : O_APPEND;
        fd = ::open(s.file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0666);
      }
      break;
    case Stdio::Kind::Pipe: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) < 0) return errno_err(errno);
      Fd rd(p[0]), wr(p[1]);
      auto child = clear_of_std(is_input ? std::move(rd) : std::move(wr));
      if (!child) return Err(child.error());
      st.child = std::move(*child);
      st.parent = is_input ? std::move(wr) : std::move(rd);
      return st;
    }
  }
  if (fd < 0) return errno_err(errno);
  auto child = clear_of_std(Fd(fd));
  if (!child) return Err(child.error());
  st.child = std::move(*child);
  return st;
}

ExitStatus decode_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signal = WTERMSIG(st);
  }
  return s;
}

class FdReader final : public PipeReader {
 public:
  explicit FdReader(Fd fd) : fd_(std::move(fd)) {}
  Result<size_t> read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd_.get(), buf, n);
      if (got >= 0) return size_t(got);
      if (errno != EINTR) return errno_err(errno);
    }
  }

 private:
  Fd fd_;
};

class PosixChild final : public Child {
 public:
  PosixChild(pid_t pid, bool own_group, Fd in, Fd out, Fd err)
      : pid_(pid), own_group_(own_group), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {
    // Readable once the child has ended, so waits sleep in the kernel instead of polling.
    // Without pidfds (older kernels, some sandboxes) the waits poll.
    // (The raw call: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.)
    long pfd = syscall(SYS_pidfd_open, pid, 0);
    if (pfd >= 0) pidfd_ = Fd(int(pfd));
  }

  uint32_t pid() const override { return uint32_t(pid_); }

  Result<void> write_stdin(std::string_view data) override {
    if (!in_.valid()) return errno_err(EBADF);
    while (!data.empty()) {
      ssize_t n = ::write(in_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_err(errno);
      }
      data.remove_prefix(size_t(n));
    }
    return {};
  }

  void close_stdin() override { in_.reset(); }

  std::unique_ptr<PipeReader> take_stdout() override { return take(out_); }
  std::unique_ptr<PipeReader> take_stderr() override { return take(err_); }

  Result<std::optional<ExitStatus>> try_wait() override {
    std::lock_guard lock(mu_);
    return poll_locked();
  }

  Result<ExitStatus> wait() override {
    auto r = wait_until(std::nullopt);
    if (!r) return Err(r.error());
    return **r;
  }

  Result<std::optional<ExitStatus>> wait_for(milliseconds timeout) override {
    // Capped so that the deadline cannot overflow the clock; a century is "forever".
    return wait_until(steady_clock::now() + std::min<milliseconds>(timeout, std::chrono::hours(24 * 365 * 100)));
  }

  Result<void> kill() override {
    std::lock_guard lock(mu_);
    return signal_locked();
  }

  Result<void> kill_tree() override {
    std::lock_guard lock(mu_);
    // The group's id is the child's pid, held for us while the child is unreaped (a
    // zombie leader keeps it); after the reap the number may already name a stranger's
    // group, so nothing is signalled then.
    if (own_group_ && !status_ && ::kill(-pid_, SIGKILL) < 0 && errno != ESRCH) return errno_err(errno);
    // The child itself too, in case it left its group.
    return signal_locked();
  }

 private:
  static std::unique_ptr<PipeReader> take(Fd& fd) {
    if (!fd.valid()) return nullptr;
    return std::make_unique<FdReader>(std::move(fd));
  }

  Result<std::optional<ExitStatus>> poll_locked() {
    if (status_) return status_;
    int st = 0;
    pid_t r;
    do r = waitpid(pid_, &st, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r < 0) return errno_err(errno);
    if (r == 0) return std::optional<ExitStatus>{};
    status_ = decode_status(st);
    return status_;
  }

  // Until the pid is reaped it cannot be reused; once reaped, it is never signalled again.
  Result<void> signal_locked() {
    if (status_) return {};
    if (::kill(pid_, SIGKILL) < 0 && errno != ESRCH) return errno_err(errno);
    return {};
  }

  // The lock is taken per poll, never across the sleep, so kill() from another thread
  // is not held up by a waiter. Real time, not core::clock(): this waits on the kernel.
  Result<std::optional<ExitStatus>> wait_until(std::optional<steady_clock::time_point> deadline) {
    milliseconds pause(1);
    for (;;) {
      {
        std::lock_guard lock(mu_);
        auto r = poll_locked();
        if (!r || *r) return r;
      }
      int slice_ms = -1;
      if (deadline) {
        auto left = *deadline - steady_clock::now();
        if (left <= left.zero()) return std::optional<ExitStatus>{};
        slice_ms = int(std::min<milliseconds::rep>(std::chrono::ceil<milliseconds>(left).count(), 3600 * 1000));
      }
      if (pidfd_.valid()) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        if (::poll(&p, 1, slice_ms) < 0 && errno != EINTR) return errno_err(errno);
      } else {
        auto nap = slice_ms < 0 ? pause : std::min(pause, milliseconds(slice_ms));
        std::this_thread::sleep_for(nap);
        pause = std::min(pause * 2, milliseconds(20));
      }
    }
  }

  const pid_t pid_;
  const bool own_group_;
  Fd pidfd_;
  Fd in_, out_, err_;
  std::mutex mu_;  // guards status_ and the reaping, so the pid is signalled only while it is ours
  std::optional<ExitStatus> status_;
};

// A parent-death signal fires when the *thread* that forked the child ends, not the
// process: a child forked on a pool thread that winds down would be killed with it. So
// every fork happens on this one thread, which lives as long as the program and takes
// requests one at a time. It keeps every signal blocked, so none is ever handled on it
// (nor, between fork and exec, in a child).
class Spawner {
 public:
  static Spawner& get() {
    static Spawner* const s = new Spawner();  // never destroyed: its thread ends with the program
    return *s;
  }

  // Runs `job` on the spawner thread and waits for it; false when the thread could not
  // be started.
  bool run(const std::function<void()>& job) {
    std::unique_lock lock(mu_);
    if (!started_) {
      try {
        Thread::start("process::spawner", [this] { loop(); }, Thread::OnPanic::end_process).detach();
      } catch (...) {
        return false;
      }
      started_ = true;
    }
    bool done = false;
    queue_.push_back({&job, &done});
    wake_.notify_all();
    finished_.wait(lock, [&] { return done; });
    return true;
  }

 private:
  struct Request {
    const std::function<void()>* job;
    bool* done;
  };

  void loop() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Request r = queue_.front();
      queue_.pop_front();
      lock.unlock();
      try {
        (*r.job)();
      } catch (...) {
        // Out of memory for an error text: the request keeps the answer it was given.
      }
      lock.lock();
      *r.done = true;
      finished_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_, finished_;
  std::deque<Request> queue_;
  bool started_ = false;
};

// What the child does between fork and exec, decided before the fork. Nothing in it
// allocates: after a fork of a threaded process only async-signal-safe calls are allowed.
struct ExecPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  int in = -1, out = -1, err = -1;  // -1: keep this process's stream
  bool err_into_out = false;
  const char* cwd = nullptr;
  bool own_group = false;
  bool own_session = false;
  bool end_with_program = true;
  pid_t parent = 0;
  int report = -1;  // the write end of the pipe that carries an exec failure's errno
};

[[noreturn]] void fail_in_child(const ExecPlan& p, int code) {
  while (::write(p.report, &code, sizeof code) < 0 && errno == EINTR) {
  }
  _exit(127);
}

[[noreturn]] void exec_child(const ExecPlan& p) {
  if (p.end_with_program) {
    // Ends the child with the program however the program ends, a kill -9 included.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(p, errno);
    // The program may have died before the signal was armed: then it never comes.
    if (getppid() != p.parent) _exit(127);
  }
  // A signal that arrives before the exec must not run one of our handlers in the
  // child, and an ignored SIGPIPE would survive the exec.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if (sig == SIGPIPE || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN)) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      sigaction(sig, &dfl, nullptr);
    }
  }
  // A session of its own is only a scheduling preference: without it the child still runs.
  if (p.own_session) (void)setsid();
  else if (p.own_group && setpgid(0, 0) != 0) fail_in_child(p, errno);
  if (p.in >= 0 && dup2(p.in, 0) < 0) fail_in_child(p, errno);
  if (p.out >= 0 && dup2(p.out, 1) < 0) fail_in_child(p, errno);
  if (p.err_into_out ? dup2(1, 2) < 0 : (p.err >= 0 && dup2(p.err, 2) < 0)) fail_in_child(p, errno);
  if (p.cwd && chdir(p.cwd) != 0) fail_in_child(p, errno);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(p.program, p.argv, environ);
  fail_in_child(p, errno);
}

// Forks and execs on the calling thread (the spawner); the pid, or the errno of the
// fork or of the exec.
Result<pid_t> fork_exec(ExecPlan p) {
  int rp[2];
  if (pipe2(rp, O_CLOEXEC) < 0) return errno_err(errno);
  Fd report_rd(rp[0]), report_wr(rp[1]);
  p.report = report_wr.get();
  p.parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return errno_err(errno);
  if (pid == 0) exec_child(p);
  report_wr.reset();
  int code = 0;
  ssize_t got;
  do got = ::read(report_rd.get(), &code, sizeof code);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return pid;  // closed by the exec: the program runs
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return errno_err(code);
}

// A bare name is looked up on PATH as the shell would (an empty entry is the current
// folder); the first regular file that may be executed wins.
Result<std::string> find_on_path(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::string dirs = path ? path : "/bin:/usr/bin";
  int missing = ENOENT;
  for (size_t from = 0;;) {
    size_t colon = dirs.find(':', from);
    std::string dir = dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      missing = EACCES;
    }
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  return errno_err(missing);
}

}  // namespace

Result<std::unique_ptr<Child>> spawn(const SpawnOptions& opts) {
  ignore_sigpipe_once();

  auto in = open_stream(opts.in, true);
  if (!in) return Err(in.error());
  auto out = open_stream(opts.out, false);
  if (!out) return Err(out.error());
  Result<Stream> err = opts.err_into_out ? Result<Stream>(Stream{}) : open_stream(opts.err, false);
  if (!err) return Err(err.error());

  // A bare name is looked up on PATH; a relative path with a slash is taken from this
  // process's folder, whatever the child's folder will be.
  const std::string& given = opts.program.native();
  const bool bare = given.find('/') == std::string::npos;
  std::string program = given;
  if (bare) {
    auto found = find_on_path(given);
    if (!found) return Err(found.error());
    program = *found;
  } else if (opts.program.is_relative()) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(opts.program, ec);
    if (ec) return errno_err(ec.value());
    program = abs.native();
  }

  std::vector<char*> argv;
  argv.reserve(opts.args.size() + 2);
  argv.push_back(const_cast<char*>(bare ? given.c_str() : program.c_str()));
  for (const auto& a : opts.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  ExecPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.in = in->child.valid() ? in->child.get() : -1;
  plan.out = out->child.valid() ? out->child.get() : -1;
  plan.err = !opts.err_into_out && err->child.valid() ? err->child.get() : -1;
  plan.err_into_out = opts.err_into_out;
  plan.cwd = opts.cwd ? opts.cwd->c_str() : nullptr;
  plan.own_group = opts.own_process_group;
  plan.own_session = opts.keep_pace;
  plan.end_with_program = opts.end_with_program;

  Result<pid_t> pid = errno_err(EAGAIN);
  if (!Spawner::get().run([&] { pid = fork_exec(plan); })) return errno_err(EAGAIN);
  if (!pid) return Err(pid.error());

  // The child ends close here when `in`, `out` and `err` go; the parent ends move on.
  return std::unique_ptr<Child>(std::make_unique<PosixChild>(*pid, opts.own_process_group, std::move(in->parent),
                                                             std::move(out->parent), std::move(err->parent)));
}

std::optional<uint64_t> available_memory_bytes() {
  struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<FILE, FileClose> f(std::fopen("/proc/meminfo", "re"));
  if (!f) return std::nullopt;
  char line[256];
  std::optional<uint64_t> kb;
  while (!kb && std::fgets(line, sizeof line, f.get())) {
    unsigned long long v = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &v) == 1) kb = v;
  }
  if (!kb) return std::nullopt;
  return *kb * 1024;
}

}  // namespace core
