/*
 * Stands in for the desktop back end by returning an error.
 */
#include "host/backend.h"

namespace host {

core::Result<std::unique_ptr<Backend>> make_desktop_backend() {
  return core::Err("the Windows desktop host (Win32 windows with WebView2) is not built yet");
}

}  // namespace host
