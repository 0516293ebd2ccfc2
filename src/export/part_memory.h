// What a running export ffmpeg holds, and how many parts may run side by side within a
// memory budget measured from the parts themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace exporter {

// The most memory a running process has held so far: its peak resident set on Linux, its
// peak committed private memory on Windows (what counts against the system's commit
// limit). None when it can no longer be read.
std::optional<uint64_t> process_peak_memory_bytes(uint32_t pid);

// The cores this process may run on: those of its affinity mask where the system has
// one (a program started under taskset or in a container limited to some cores), else
// all of the machine's. At least 1.
unsigned usable_cores();

// The export's ffmpegs together stay within this at 1080p; a larger picture gets a
// budget in proportion to its size. Never more than half the memory free at the start.
inline constexpr uint64_t kExportMemoryBudget = uint64_t(1) << 30;
uint64_t export_memory_budget(uint32_t w, uint32_t h, std::optional<uint64_t> free_bytes);

// Admission of parts: a part starts when the parts already running, each counted at the
// larger of what it holds and the cost of a part, leave room for one more part's cost
// within the budget; one part always may. The cost of a part is the first guess until a
// part has rendered kSettledAfter of its output (its decoder, graph and encoder are then
// all full; on a busy machine that may take many seconds) or ended, then the largest
// any part held.
class PartAdmission {
 public:
  PartAdmission(uint64_t budget, uint64_t first_guess, size_t most_at_once)
      : budget_(budget), guess_(first_guess), most_(most_at_once ? most_at_once : 1) {}
  inline static constexpr double kSettledAfter = 1.0;  // s of a part's output

  // Whether one more part may start beside `running` parts that hold `held` (each the
  // larger of its measure and the cost).
  bool may_start(size_t running, uint64_t held) const;
  // A part's measure once it has rendered `seconds` of its output (or at its end, `ended`).
  void measured(uint64_t bytes, double seconds, bool ended);
  uint64_t part_cost() const { return settled_ ? peak_ : guess_; }
  // How many parts the budget lets run at once at the current cost, within most_at_once.
  size_t at_once() const;

 private:
  uint64_t budget_, guess_;
  size_t most_;
  uint64_t peak_ = 0;
  bool settled_ = false;
};

}  // namespace exporter
