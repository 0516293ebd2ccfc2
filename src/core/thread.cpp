/*
 * Wraps a thread that is detached when its handle is dropped or overwritten, and whose panic text
 * join() returns and join_or_panic() throws anew.
 */
#include "core/thread.h"

namespace core {

Thread& Thread::operator=(Thread&& o) noexcept {
  if (this != &o) {
    // Assigning over a joinable std::thread would call std::terminate.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(o.thread_);
    outcome_ = std::move(o.outcome_);
  }
  return *this;
}

Thread::~Thread() {
  if (thread_.joinable()) thread_.detach();
}

std::optional<std::string> Thread::join() {
  if (!thread_.joinable()) return std::nullopt;
  thread_.join();
  return outcome_ ? outcome_->panic : std::nullopt;
}

void Thread::join_or_panic() {
  if (auto p = join()) panic(*p);
}

void Thread::detach() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace core
