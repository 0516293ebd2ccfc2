#include "recording/rec_thread.h"

#include "core/panic.h"

namespace recording {

RecThread RecThread::start(std::string name, std::function<void()> body) {
  RecThread t;
  t.outcome_ = std::make_shared<Outcome>();
  t.thread_ = std::thread([name = std::move(name), body = std::move(body), out = t.outcome_] {
    set_current_thread_name(name);
    try {
      body();
    } catch (...) {
      out->panic = name + ": " + core::current_exception_text();
    }
  });
  return t;
}

RecThread& RecThread::operator=(RecThread&& o) noexcept {
  if (this != &o) {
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
  return outcome_ ? outcome_->panic : std::nullopt;
}

}  // namespace recording
