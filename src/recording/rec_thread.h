// Threads of the recording engine: named "recording::role", started with a body whose
// panic is kept for whoever joins. A handle that is dropped without a join lets its
// thread run to its end on its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/panic.h"

namespace recording {

// Names the calling thread for debuggers and system tools (best effort).
void set_current_thread_name(const std::string& name);

class RecThread {
 public:
  // Starts `body` (any callable, move-only ones included) on a new thread named `name`.
  // A panic of the body is caught and kept; nothing unwinds out of the thread.
  template <class F>
  static RecThread start(std::string name, F body) {
    RecThread t;
    t.outcome_ = std::make_shared<Outcome>();
    t.thread_ = std::thread([name = std::move(name), body = std::move(body), out = t.outcome_]() mutable {
      set_current_thread_name(name);
      try {
        body();
      } catch (...) {
        out->panic = name + ": " + core::current_exception_text();
      }
    });
    return t;
  }

  RecThread() = default;
  RecThread(RecThread&&) noexcept = default;
  RecThread& operator=(RecThread&& o) noexcept;
  RecThread(const RecThread&) = delete;
  RecThread& operator=(const RecThread&) = delete;
  ~RecThread();  // detaches a thread that was not joined

  bool joinable() const { return thread_.joinable(); }
  // Waits for the thread; the panic's text when the body ended in one.
  std::optional<std::string> join();

 private:
  struct Outcome {
    std::optional<std::string> panic;  // written by the thread before it ends
  };
  std::thread thread_;
  std::shared_ptr<Outcome> outcome_;
};

}  // namespace recording
