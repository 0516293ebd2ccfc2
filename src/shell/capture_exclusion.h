// Keeping one of the program's own windows out of every screen capture.
#pragma once

#include <cstdint>

#include "host/app.h"

namespace shell {

// `exclude_from_capture`: looks the window up by label; nothing happens when there is
// none or it has no native handle. Failures are ignored.
void exclude_from_capture(host::App& app, const std::string& label);

namespace os {
// Applies the exclusion to a native window and all its children.
void exclude_window_from_capture(uint64_t native_window);
}  // namespace os

}  // namespace shell
