// The one way the program starts a thread: named "subsystem::role", owned by whoever
// starts it, and with its body's panic caught at the thread's edge. A kept panic goes to
// whoever joins; a handle dropped without a join lets its thread run to its end on its own.
// docs/threads.md maps the threads and what each owns.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/panic.h"

namespace core {

// Names the calling thread for debuggers and system tools (best effort; Linux keeps the
// first 15 bytes).
void set_current_thread_name(const std::string& name);

class Thread {
 public:
  // What a panic of the body becomes.
  enum class OnPanic {
    keep,         // kept for join()
    end_process,  // ends the process as a panic in main would: for threads nobody joins
  };

  // Starts `body` (any callable, move-only ones included) on a new thread named `name`.
  // Nothing unwinds out of the thread. Throws std::system_error when no thread can start.
  template <class F>
  static Thread start(std::string name, F body, OnPanic on_panic = OnPanic::keep) {
    Thread t;
    t.outcome_ = std::make_shared<Outcome>();
    t.thread_ = std::thread([name = std::move(name), body = std::move(body), out = t.outcome_, on_panic]() mutable {
      set_current_thread_name(name);
      try {
        body();
      } catch (...) {
        std::string text = name + ": " + current_exception_text();
        if (on_panic == OnPanic::end_process) die_with_panic("panicked in " + text);
        out->panic = std::move(text);
      }
    });
    return t;
  }

  Thread() = default;
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&& o) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();  // detaches a thread that was not joined

  bool joinable() const { return thread_.joinable(); }
  // Waits for the thread; the panic's text when the body ended in one.
  std::optional<std::string> join();
  // Waits for the thread; a panic of its body goes on as a panic of the caller.
  void join_or_panic();
  // Lets the thread run to its end on its own (what dropping the handle does, said aloud).
  void detach();

 private:
  struct Outcome {
    std::optional<std::string> panic;  // written by the thread before it ends
  };
  std::thread thread_;
  std::shared_ptr<Outcome> outcome_;
};

}  // namespace core
