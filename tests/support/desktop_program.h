// A program of the desktop (a window manager, a compositing manager) on the test's display
// for as long as the object lives, started and waited for until it has taken the screen.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"

namespace testsupport {

class DesktopProgram {
 public:
  // `ready` is asked every 50 ms until it answers true, for 60 s at most: a loaded machine
  // of two cores starts a compositing manager slowly.
  DesktopProgram(const std::string& program, std::vector<std::string> args, const std::function<bool()>& ready) {
    core::SpawnOptions o;
    o.program = program;
    o.args = std::move(args);
    auto c = core::spawn(o);
    if (!c) {
      error_ = program + ": " + c.error();
      return;
    }
    child_ = std::move(*c);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (ready()) return;
      // A program that ended before it took the screen (the X server still settling) is
      // started again rather than waited on in vain.
      auto ended = child_->try_wait();
      if (ended && *ended) {
        auto again = core::spawn(o);
        if (!again) {
          error_ = program + ": " + again.error();
          return;
        }
        child_ = std::move(*again);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error_ = program + " did not take the screen";
  }
  ~DesktopProgram() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait();
    }
  }
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<core::Child> child_;
  std::string error_;
};

}  // namespace testsupport
