/*
 * Runs queued jobs on detached worker threads that start on demand, and numbers the tasks.
 * submit() queues a job, then wakes a worker or starts a new one; worker() takes jobs in order
 * until it has idled for ten seconds or the pool stops. Runtime keeps one pool for tasks and
 * another for blocking work.
 */
#include "core/runtime.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "core/thread.h"

namespace core::detail {

struct Pool::Impl {
  std::string name;
  size_t max = 1;
  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;

  void worker(std::shared_ptr<Impl> self) {
    std::unique_lock<std::mutex> l(mu);
    for (;;) {
      ++idle;
      bool got = cv.wait_for(l, std::chrono::seconds(10), [&] { return stopping || !queue.empty(); });
      --idle;
      // On a timeout wait_for returns the predicate, so !got means an idle spell with an empty
      // queue; when stopping, jobs still queued are run first.
      if (!got || (stopping && queue.empty())) {
        --threads;
        return;
      }
      auto job = std::move(queue.front());
      queue.pop_front();
      l.unlock();
      // Jobs catch their own panics (Runtime::run_on); a stray one still must not kill
      // the worker silently.
      try {
        job();
      } catch (...) {
        die_with_panic("panicked in " + name + ": " + current_exception_text());
      }
      l.lock();
    }
    (void)self;
  }
};

Pool::Pool(std::string name, size_t max_threads) : impl_(std::make_shared<Impl>()), max_(max_threads) {
  impl_->name = std::move(name);
  impl_->max = max_threads ? max_threads : 1;
}

Pool::~Pool() {
  std::lock_guard<std::mutex> l(impl_->mu);
  impl_->stopping = true;
  impl_->cv.notify_all();
}

void Pool::submit(std::function<void()> job) {
  std::unique_lock<std::mutex> l(impl_->mu);
  impl_->queue.push_back(std::move(job));
  // A notified worker counts as idle until it holds the lock again, so idle is compared with the
  // whole queue: with 1 idle and 2 queued jobs, another thread starts unless max is reached.
  if (impl_->idle >= impl_->queue.size() || impl_->threads >= impl_->max) {
    impl_->cv.notify_one();
    return;
  }
  ++impl_->threads;
  l.unlock();
  // The thread's own reference keeps Impl alive after the Pool is gone.
  auto impl = impl_;
  // Nobody joins a pool thread; the jobs catch their own panics.
  Thread::start(impl->name, [impl] { impl->worker(impl); }, Thread::OnPanic::end_process).detach();
}

uint64_t next_task_id() {
  static std::atomic<uint64_t> seq{1};
  return seq.fetch_add(1);
}

namespace {
thread_local uint64_t t_task_id = 0;
}
uint64_t current_task_id() { return t_task_id; }
void set_current_task_id(uint64_t id) { t_task_id = id; }

std::string panicked_text(uint64_t id, const std::string& msg) {
  return "task " + std::to_string(id) + " panicked with message \"" + msg + "\"";
}

}  // namespace core::detail

namespace core {

Runtime::Runtime()
    : tasks_("runtime::worker", std::max<size_t>(64, std::thread::hardware_concurrency() * 4)),
      blocking_("runtime::blocking", 512) {}

Runtime& Runtime::get() {
  // Never destroyed: detached tasks may still run while the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

}  // namespace core
