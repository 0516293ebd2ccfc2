// The portable half of child processes: draining a pipe and running a program to its end.
// Spawning itself lives in linux/process_posix.cpp and win32/process_win32.cpp.
#include "core/process.h"

#include <atomic>
#include <utility>

#include "core/thread.h"

namespace core {

Result<std::string> PipeReader::read_all() {
  std::string all;
  char buf[64 * 1024];
  for (;;) {
    auto n = read(buf, sizeof buf);
    if (!n) return Err(n.error());
    if (*n == 0) return all;
    all.append(buf, *n);
  }
}

Result<Output> run_capture(SpawnOptions opts, std::optional<std::chrono::milliseconds> limit, const ChildWatch& watch) {
  opts.out = Stdio::pipe();
  if (opts.err.kind == Stdio::Kind::Pipe) {
    // Nobody would drain a separate stderr pipe here; it joins the collected output.
    opts.err = Stdio::null();
    opts.err_into_out = true;
  }
  auto spawned = spawn(opts);
  if (!spawned) return Err(spawned.error());
  std::shared_ptr<Child> child = std::move(*spawned);
  if (watch) watch(child, true);
  std::atomic<bool> ended_by_limit{false};
  Thread watcher;
  if (limit) {
    watcher = Thread::start("process::limit", [&c = *child, &ended_by_limit, limit] {
      auto st = c.wait_for(*limit);
      if (st && !st->has_value()) {
        ended_by_limit = true;
        (void)c.kill();
      }
    });
  }
  auto reader = child->take_stdout();
  auto out = reader->read_all();
  // A child whose output is no longer read could block on a full pipe forever; it is
  // ended, and waited for either way so that nothing is left behind.
  if (!out) (void)child->kill();
  auto status = child->wait();
  watcher.join_or_panic();
  if (watch) watch(child, false);
  if (ended_by_limit)
    return Err("no answer within " + std::to_string(limit->count() / 1000) + " s; the program was ended");
  if (!out) return Err(out.error());
  if (!status) return Err(status.error());
  return Output{*status, std::move(*out)};
}

}  // namespace core
