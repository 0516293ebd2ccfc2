/*
 * Supplies the process-wide clock: callers ask clock() each time and get the installed one or,
 * when none is set, the steady system clock, with a mutex guarding the choice.
 */
#include "core/clock.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace core {

uint64_t Instant::millis_since(const Instant& earlier) const {
  auto d = since_origin - earlier.since_origin;
  // Returning early keeps a negative difference from becoming a huge unsigned number; otherwise
  // fractions are cut, so 1.9 ms counts as 1.
  if (d.count() <= 0) return 0;
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Instant SystemClock::now() const {
  return Instant{std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch())};
}

void SystemClock::sleep_for(std::chrono::nanoseconds d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

namespace {
std::mutex g_clock_mu;                // guards g_clock
std::shared_ptr<Clock> g_clock;       // the installed clock, null for the system's
SystemClock g_system_clock;
}  // namespace

Clock& clock() {
  std::lock_guard<std::mutex> l(g_clock_mu);
  if (g_clock) return *g_clock;
  return g_system_clock;
}

void set_clock(std::shared_ptr<Clock> c) {
  std::lock_guard<std::mutex> l(g_clock_mu);
  g_clock = std::move(c);
}

}  // namespace core
