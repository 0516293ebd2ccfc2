/*
 * Gives the shared recording code the id of the running process.
 */
#include <windows.h>

#include "recording/capture_start.h"

namespace recording {

uint32_t current_process_id() { return uint32_t(GetCurrentProcessId()); }

}  // namespace recording
