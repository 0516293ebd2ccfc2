/*
 * Detaches a thread whose handle is replaced or dropped, or joins it and returns its panic text.
 */
#include "recording/rec_thread.h"

namespace recording {

RecThread& RecThread::operator=(RecThread&& o) noexcept {
  if (this != &o) {
    // Moving onto a joinable std::thread would call std::terminate.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(o.thread_);
    outcome_ = std::move(o.outcome_);
  }
  return *this;
}

RecThread::~RecThread() {
  if (thread_.joinable()) thread_.detach();
}

std::optional<std::string> RecThread::join() {
  if (!thread_.joinable()) return std::nullopt;
  thread_.join();
  // Safe to read without a lock only because the join came first.
  return outcome_ ? outcome_->panic : std::nullopt;
}

}  // namespace recording
