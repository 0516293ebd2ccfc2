// This program's process id, and whether another process still runs: what the work
// folders and temporary files of a run are named after and swept by.
#pragma once

#include <cstdint>

namespace core {

// The process id of this program.
uint32_t current_process_id();
// Whether a process of that id runs now (on any doubt, true: what it owns is left alone).
bool process_is_running(uint32_t pid);

}  // namespace core
