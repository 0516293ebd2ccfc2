/*
 * Holds the export flags and a mutex-guarded list of running children, keeping EXPORT_PID in step
 * with that list.
 */
#include "export/export_state.h"

#include <mutex>

namespace exporter {

core::BusyFlag EXPORT_BUSY;
std::atomic<bool> EXPORT_CANCEL{false};
std::atomic<uint32_t> EXPORT_PID{0};

namespace {
std::mutex running_mu;  // guards running
std::vector<std::shared_ptr<core::Child>> running;
}  // namespace

void add_running_export(std::shared_ptr<core::Child> child) {
  std::lock_guard<std::mutex> l(running_mu);
  EXPORT_PID.store(child->pid());
  running.push_back(std::move(child));
}

void remove_running_export(const std::shared_ptr<core::Child>& child) {
  std::lock_guard<std::mutex> l(running_mu);
  std::erase(running, child);
  // With A then B running, B's end puts A's id back; 0 means the list is empty.
  EXPORT_PID.store(running.empty() ? 0 : running.back()->pid());
}

// Returns a copy, so callers can kill children without holding the lock.
std::vector<std::shared_ptr<core::Child>> running_exports() {
  std::lock_guard<std::mutex> l(running_mu);
  return running;
}

}  // namespace exporter
