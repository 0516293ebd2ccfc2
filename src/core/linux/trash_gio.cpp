/*
 * Moves a path to the trash through GIO, blocking the caller until it finishes.
 */
#include <gio/gio.h>

#include "core/linux/glib_ptr.h"
#include "core/trash.h"

namespace core {

core::Result<void> move_to_trash(const std::string& path) {
  glib::GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  // Must be null before the call, as GLib's error convention requires.
  GError* raw = nullptr;
  gboolean ok = g_file_trash(file.get(), nullptr, &raw);
  glib::GErrorPtr err(raw);
  if (ok) return {};
  return core::Err(err && err->message ? err->message : "the file could not be moved to the trash");
}

}  // namespace core
