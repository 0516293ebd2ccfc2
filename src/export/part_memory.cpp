/*
 * Reads a process's peak memory and the usable core count from the system, sizes a memory budget,
 * and decides how many parts fit in it. PartAdmission charges the first guess per part until a
 * measurement settles it, then the highest peak reported. Both may_start and at_once work from
 * that cost, and both allow one part however small the budget.
 */
#include "export/part_memory.h"

#include <algorithm>
#include <cmath>
#include <thread>

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <psapi.h>

#include "core/win32/unique_handle.h"
#else
#include <sched.h>

#include <fstream>
#include <string>
#endif

namespace exporter {

std::optional<uint64_t> process_peak_memory_bytes(uint32_t pid) {
#ifdef _WIN32
  core::win32::UniqueHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h) return std::nullopt;
  PROCESS_MEMORY_COUNTERS_EX c{};
  c.cb = sizeof c;
  if (!GetProcessMemoryInfo(h.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c), sizeof c)) return std::nullopt;
  return uint64_t(c.PeakPagefileUsage);
#else
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The kernel reports this value in kB.
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return uint64_t(std::stoull(line.substr(6))) * 1024;
  return std::nullopt;
#endif
}

unsigned usable_cores() {
#ifndef _WIN32
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

uint64_t export_memory_budget(uint32_t w, uint32_t h, std::optional<uint64_t> free_bytes) {
  // 3840x2160 has four times the pixels of 1080p, so 4 GiB; smaller pictures keep the full 1 GiB.
  const double scale = std::max(1.0, double(w) * double(h) / (1920.0 * 1080.0));
  uint64_t budget = uint64_t(double(kExportMemoryBudget) * scale);
  if (free_bytes) budget = std::min(budget, *free_bytes / 2);
  return budget;
}

bool PartAdmission::may_start(size_t running, uint64_t held) const {
  if (running == 0) return true;
  if (running >= most_) return false;
  return held + part_cost() <= budget_;
}

void PartAdmission::measured(uint64_t bytes, double seconds, bool ended) {
  // Early measures count towards the peak too, though the cost ignores them until settled.
  peak_ = std::max(peak_, bytes);
  if (ended || seconds >= kSettledAfter) settled_ = true;
}

size_t PartAdmission::at_once() const {
  // A settled peak of zero would otherwise divide by zero.
  const uint64_t cost = std::max<uint64_t>(part_cost(), 1);
  return std::clamp<size_t>(size_t(budget_ / cost), 1, most_);
}

}  // namespace exporter
