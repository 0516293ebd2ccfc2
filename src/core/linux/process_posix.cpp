// Child processes on POSIX: posix_spawn with file actions, so that nothing runs between
// fork and exec but the C library's own code, and every descriptor we open is O_CLOEXEC:
// a spawn on another thread never inherits this spawn's pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "core/linux/unique_fd.h"
#include "core/os_error.h"
#include "core/process.h"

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

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

Result<std::unique_ptr<Child>> spawn(const SpawnOptions& opts) {
  ignore_sigpipe_once();

  auto in = open_stream(opts.in, true);
  if (!in) return Err(in.error());
  auto out = open_stream(opts.out, false);
  if (!out) return Err(out.error());
  Result<Stream> err = opts.err_into_out ? Result<Stream>(Stream{}) : open_stream(opts.err, false);
  if (!err) return Err(err.error());

  // The first failing step's error number is kept; later steps are skipped.
  int rc = 0;
  auto step = [&rc](int r) {
    if (rc == 0) rc = r;
  };

  FileActions actions;
  auto* fa = &actions.fa;
  if (in->child.valid()) step(posix_spawn_file_actions_adddup2(fa, in->child.get(), 0));
  if (out->child.valid()) step(posix_spawn_file_actions_adddup2(fa, out->child.get(), 1));
  if (opts.err_into_out) {
    step(posix_spawn_file_actions_adddup2(fa, 1, 2));
  } else if (err->child.valid()) {
    step(posix_spawn_file_actions_adddup2(fa, err->child.get(), 2));
  }
  if (opts.cwd) step(posix_spawn_file_actions_addchdir_np(fa, opts.cwd->c_str()));

  // The child starts with no blocked signals and SIGPIPE at its default: an ignored
  // disposition would survive exec, and ours is ignored (above).
  SpawnAttr attr;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  step(posix_spawnattr_setflags(&attr.attr, flags));
  step(posix_spawnattr_setsigmask(&attr.attr, &none));
  step(posix_spawnattr_setsigdefault(&attr.attr, &defaults));
  if (opts.own_process_group) step(posix_spawnattr_setpgroup(&attr.attr, 0));
  if (rc) return errno_err(rc);

  // A bare name is looked up on PATH; a relative path with a slash is taken from this
  // process's folder, whatever the child's folder will be.
  const std::string& given = opts.program.native();
  const bool bare = given.find('/') == std::string::npos;
  std::string program = given;
  if (!bare && opts.program.is_relative()) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(opts.program, ec);
    if (ec) return errno_err(ec.value());
    program = abs.native();
  }

  std::vector<char*> argv;
  argv.reserve(opts.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : opts.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  rc = bare ? posix_spawnp(&pid, program.c_str(), fa, &attr.attr, argv.data(), environ)
            : posix_spawn(&pid, program.c_str(), fa, &attr.attr, argv.data(), environ);
  if (rc) return errno_err(rc);

  // The child ends close here when `in`, `out` and `err` go; the parent ends move on.
  return std::unique_ptr<Child>(std::make_unique<PosixChild>(pid, opts.own_process_group, std::move(in->parent),
                                                             std::move(out->parent), std::move(err->parent)));
}

std::optional<uint64_t> available_memory_bytes() {
  FILE* f = std::fopen("/proc/meminfo", "re");
  if (!f) return std::nullopt;
  char line[256];
  std::optional<uint64_t> kb;
  while (!kb && std::fgets(line, sizeof line, f)) {
    unsigned long long v = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &v) == 1) kb = v;
  }
  std::fclose(f);
  if (!kb) return std::nullopt;
  return *kb * 1024;
}

}  // namespace core
