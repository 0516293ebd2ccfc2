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
  // `ready` is asked every 50 ms, at most `tries` times (30 s: a loaded machine of two
  // cores starts a compositing manager slowly), until it answers true.
  DesktopProgram(const std::string& program, std::vector<std::string> args, const std::function<bool()>& ready,
                 int tries = 600) {
    core::SpawnOptions o;
    o.program = program;
    o.args = std::move(args);
    auto c = core::spawn(o);
    if (!c) {
      error_ = program + ": " + c.error();
      return;
    }
    child_ = std::move(*c);
    for (int i = 0; i < tries; ++i) {
      if (ready()) return;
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
