// The task runtime: asynchronous tasks on a worker pool, plus a bounded blocking pool
// for work that waits (ffmpeg, the file system, grabs, enumeration). A task's failure
// reaches whoever awaits it as a text. Nothing is ever cancelled behind the caller's
// back: dropping a handle detaches the task, which runs to its end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/panic.h"
#include "core/result.h"

namespace core {

namespace detail {

template <class T>
struct TaskState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<T>> result;  // guarded by mu

  void set(Result<T> r) {
    {
      std::lock_guard<std::mutex> l(mu);
      result.emplace(std::move(r));
    }
    cv.notify_all();
  }
};

// An elastic pool: threads start on demand up to `max_threads`, queue beyond that, and
// end after a spell of idleness.
class Pool {
 public:
  Pool(std::string name, size_t max_threads);
  ~Pool();
  void submit(std::function<void()> job);
  size_t max_threads() const { return max_; }

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  size_t max_;
};

uint64_t next_task_id();
// The id of the task running on this thread (0 outside tasks).
uint64_t current_task_id();
void set_current_task_id(uint64_t id);
std::string panicked_text(uint64_t id, const std::string& msg);

}  // namespace detail

template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> s) : s_(std::move(s)) {}

  // Waits for the task; a panic inside it arrives as the runtime's text.
  Result<T> join() {
    std::unique_lock<std::mutex> l(s_->mu);
    s_->cv.wait(l, [&] { return s_->result.has_value(); });
    return std::move(*s_->result);
  }
  bool is_finished() const {
    std::lock_guard<std::mutex> l(s_->mu);
    return s_->result.has_value();
  }
  bool valid() const { return s_ != nullptr; }

 private:
  std::shared_ptr<detail::TaskState<T>> s_;
};

class Runtime {
 public:
  static Runtime& get();

  // An asynchronous task. `fn` returns T (or Result<T>, which is passed through).
  template <class F>
  auto spawn(F&& fn) {
    return run_on(tasks_, std::forward<F>(fn));
  }
  // Work that blocks; awaited by a task through the handle's join().
  template <class F>
  auto spawn_blocking(F&& fn) {
    return run_on(blocking_, std::forward<F>(fn));
  }

 private:
  Runtime();

  template <class R>
  struct Unwrap {
    using type = R;
  };
  template <class R>
  struct Unwrap<Result<R>> {
    using type = R;
  };

  template <class F>
  auto run_on(detail::Pool& pool, F&& fn) {
    using Raw = std::invoke_result_t<std::decay_t<F>>;
    using T = typename Unwrap<Raw>::type;
    auto state = std::make_shared<detail::TaskState<T>>();
    uint64_t id = detail::next_task_id();
    pool.submit([state, id, f = std::forward<F>(fn)]() mutable {
      detail::set_current_task_id(id);
      try {
        if constexpr (std::is_void_v<Raw>) {
          f();
          state->set(Result<void>());
        } else {
          state->set(Result<T>(f()));
        }
      } catch (...) {
        state->set(Err(detail::panicked_text(id, current_exception_text())));
      }
      detail::set_current_task_id(0);
    });
    return TaskHandle<T>(state);
  }

  detail::Pool tasks_;
  detail::Pool blocking_;
};

// Runs `fn` on the blocking pool and waits for it: the form a task uses to hand over
// its waiting work.
template <class F>
auto block_on_pool(F&& fn) {
  return Runtime::get().spawn_blocking(std::forward<F>(fn)).join();
}

}  // namespace core
