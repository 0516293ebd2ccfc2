#include "shell/capture_exclusion.h"

namespace shell::os {

// X11 has no capture exclusion: any client may read the whole screen, so a window
// cannot keep itself out of a grab. The pages' overlays show in a Linux take.
void exclude_window_from_capture(uint64_t) {}

}  // namespace shell::os
