// The process-wide state the export commands and the exporter share: one export at a
// time, a cancel request, and the running export ffmpeg.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/process.h"

namespace exporter {

// Set while an export's job runs.
extern std::atomic<bool> EXPORT_BUSY;
// Set by cancel_export; cleared when an export begins its work.
extern std::atomic<bool> EXPORT_CANCEL;
// The running export ffmpeg's process id, 0 when none runs.
extern std::atomic<uint32_t> EXPORT_PID;

// The running export ffmpeg itself, so a cancel ends its tree through the child's own
// handle (a bare id could have been reused by then). Null when none runs.
void set_running_export(std::shared_ptr<core::Child> child);
std::shared_ptr<core::Child> running_export();

}  // namespace exporter
