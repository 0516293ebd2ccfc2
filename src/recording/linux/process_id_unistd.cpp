/*
 * Gives the calling process's id as an unsigned 32-bit number.
 */
#include <unistd.h>

#include "recording/capture_start.h"

namespace recording {

uint32_t current_process_id() { return uint32_t(::getpid()); }

}  // namespace recording
