// The process-wide state the export commands and the exporter share: one export at a
// time, a cancel request, and the running export ffmpeg.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/busy.h"
#include "core/process.h"

namespace exporter {

// Set while an export's job runs; the program counts as busy meanwhile.
extern core::BusyFlag EXPORT_BUSY;
// Set by cancel_export; cleared when an export begins its work.
extern std::atomic<bool> EXPORT_CANCEL;
// The process id of a running export ffmpeg (the latest started), 0 when none runs.
extern std::atomic<uint32_t> EXPORT_PID;

// The running export ffmpegs themselves (one per part rendered at the same time), so a
// cancel ends each tree through the child's own handle (a bare id could have been
// reused by then).
void add_running_export(std::shared_ptr<core::Child> child);
void remove_running_export(const std::shared_ptr<core::Child>& child);
std::vector<std::shared_ptr<core::Child>> running_exports();

}  // namespace exporter
