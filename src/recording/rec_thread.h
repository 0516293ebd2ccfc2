// Threads of the recording engine: named "recording::role", started with a body whose
// panic is kept for whoever joins. A handle that is dropped without a join lets its
// thread run to its end on its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace recording {

class RecThread {
 public:
  // Starts `body` on a new thread named `name`. A panic of the body is caught and kept;
  // nothing unwinds out of the thread.
  static RecThread start(std::string name, std::function<void()> body);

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

// Names the calling thread for debuggers and system tools (best effort).
void set_current_thread_name(const std::string& name);

}  // namespace recording
