// Monotonic time behind an injectable interface, so tests can drive sleeps, deadlines
// and instants with a fake.
#pragma once

#include <chrono>
#include <memory>

namespace core {

using Millis = std::chrono::milliseconds;

// Nanoseconds on a monotonic clock with an arbitrary origin.
struct Instant {
  std::chrono::nanoseconds since_origin{0};
  friend auto operator<=>(const Instant&, const Instant&) = default;
  Instant operator+(std::chrono::nanoseconds d) const { return Instant{since_origin + d}; }
  std::chrono::nanoseconds operator-(const Instant& o) const { return since_origin - o.since_origin; }
  // Whole milliseconds elapsed since `earlier` (0 when `earlier` is later).
  uint64_t millis_since(const Instant& earlier) const;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The process's clock: the system's steady clock unless a test installed another.
Clock& clock();
// Installs `c` as the process clock (tests); null restores the system clock.
void set_clock(std::shared_ptr<Clock> c);

class SystemClock : public Clock {
 public:
  Instant now() const override;
  void sleep_for(std::chrono::nanoseconds d) override;
};

}  // namespace core
