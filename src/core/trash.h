// The system's trash (the recycle bin on Windows, the desktop's trash through GIO on
// Linux): what delete_video uses, so a deleted take can still be brought back.
#pragma once

#include <string>

#include "core/result.h"

namespace core {

// Moves the file to the trash; the error is the trash facility's own text.
core::Result<void> move_to_trash(const std::string& path);

}  // namespace core
