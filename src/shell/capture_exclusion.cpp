/*
 * Resolves a window label to its native handle, then applies the exclusion.
 */
#include "shell/capture_exclusion.h"

namespace shell {

void exclude_from_capture(host::App& app, const std::string& label) {
  auto handle = app.native_window(label);
  if (!handle) return;
  os::exclude_window_from_capture(*handle);
}

}  // namespace shell
