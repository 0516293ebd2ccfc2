// A clock that moves only when told to, or when someone sleeps on it.
#pragma once

#include <mutex>

#include "core/clock.h"

namespace testsupport {

class FakeClock : public core::Clock {
 public:
  core::Instant now() const override {
    std::lock_guard<std::mutex> l(mu_);
    return now_;
  }
  void sleep_for(std::chrono::nanoseconds d) override { advance(d); }
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard<std::mutex> l(mu_);
    now_ = now_ + d;
  }

 private:
  mutable std::mutex mu_;  // guards now_
  core::Instant now_{std::chrono::seconds(1000)};
};

}  // namespace testsupport
