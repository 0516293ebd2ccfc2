#include "export/export_state.h"

#include <mutex>

namespace exporter {

std::atomic<bool> EXPORT_BUSY{false};
std::atomic<bool> EXPORT_CANCEL{false};
std::atomic<uint32_t> EXPORT_PID{0};

namespace {
std::mutex running_mu;  // guards running; held only to copy the pointer
std::shared_ptr<core::Child> running;
}  // namespace

void set_running_export(std::shared_ptr<core::Child> child) {
  std::lock_guard<std::mutex> l(running_mu);
  running = std::move(child);
}

std::shared_ptr<core::Child> running_export() {
  std::lock_guard<std::mutex> l(running_mu);
  return running;
}

}  // namespace exporter
