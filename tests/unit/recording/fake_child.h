// A child process whose life the test decides: it runs until ended(), quits on "q" when
// asked to, and records what was done to it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/process.h"

namespace testsupport {

// Shared by the test and the child, so the test can still steer and read it after the child object
// is gone. The flags are atomic because they are set and read without mu.
struct FakeChildLog {
  std::mutex mu;  // guards input
  std::string input;
  std::atomic<bool> exited{false};
  std::atomic<bool> killed{false};
  std::atomic<bool> quits_on_q{true};
  std::atomic<bool> poll_fails{false};
};

class FakeChild : public core::Child {
 public:
  explicit FakeChild(std::shared_ptr<FakeChildLog> log) : log_(std::move(log)) {}
  uint32_t pid() const override { return 4242; }
  core::Result<void> write_stdin(std::string_view data) override {
    std::lock_guard<std::mutex> l(log_->mu);
    log_->input.append(data);
    // A q anywhere in the data counts, even inside a longer write. With quits_on_q false the text
    // is still recorded, but the child runs on until exited is set or kill() is called.
    if (data.find('q') != std::string_view::npos && log_->quits_on_q) log_->exited = true;
    return {};
  }
  void close_stdin() override {}
  std::unique_ptr<core::PipeReader> take_stdout() override { return nullptr; }
  std::unique_ptr<core::PipeReader> take_stderr() override { return nullptr; }
  core::Result<std::optional<core::ExitStatus>> try_wait() override {
    // Checked first, so with both flags set the caller gets the error and not the exit status.
    if (log_->poll_fails) return core::Err("poll failed");
    if (log_->exited) return std::optional<core::ExitStatus>(core::ExitStatus{0, 0});
    return std::optional<core::ExitStatus>();
  }
  // Returns at once with a zero status, even while exited is false.
  core::Result<core::ExitStatus> wait() override { return core::ExitStatus{0, 0}; }
  // The timeout is ignored: one poll and no waiting.
  core::Result<std::optional<core::ExitStatus>> wait_for(std::chrono::milliseconds) override { return try_wait(); }
  core::Result<void> kill() override {
    log_->killed = true;
    log_->exited = true;
    return {};
  }
  core::Result<void> kill_tree() override { return kill(); }

 private:
  std::shared_ptr<FakeChildLog> log_;
};

inline std::unique_ptr<core::Child> fake_child(const std::shared_ptr<FakeChildLog>& log) {
  return std::make_unique<FakeChild>(log);
}

}  // namespace testsupport
