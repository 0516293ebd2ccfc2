/*
 * Queues emitted events and hands them one at a time to a callback on a worker thread; emit
 * returns without waiting, while drain and exit block until the queue is empty and no callback is
 * running.
 */
#include "host/headless.h"

#include "core/panic.h"

namespace host {

HeadlessApp::HeadlessApp(EventFn on_event, ExitFn on_exit)
    : on_event_(std::move(on_event)),
      on_exit_(std::move(on_exit)),
      thread_(core::Thread::start("host::headless", [this] { run(); }, core::Thread::OnPanic::end_process)) {}

// Events still queued are delivered before the join returns, because run checks for an empty
// queue, not for stop_.
HeadlessApp::~HeadlessApp() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  (void)thread_.join();
}

void HeadlessApp::emit(std::string_view event, const Json& payload) {
  {
    std::lock_guard<std::mutex> l(mu_);
    queue_.emplace_back(std::string(event), payload);
  }
  cv_.notify_all();
}

std::optional<uint64_t> HeadlessApp::native_window(std::string_view) const { return std::nullopt; }

void HeadlessApp::exit(int code) {
  drain();
  if (on_exit_) on_exit_(code);
}

void HeadlessApp::drain() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return queue_.empty() && !busy_; });
}

void HeadlessApp::run() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    cv_.wait(l, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping with nothing left
    auto [name, payload] = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Unlocked so that the callback may emit. It must not call drain or exit, which would wait for
    // its own busy_ to clear.
    l.unlock();
    try {
      if (on_event_) on_event_(name, payload);
    } catch (...) {
      core::die_with_panic("panicked in host::events: " + core::current_exception_text());
    }
    l.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace host
