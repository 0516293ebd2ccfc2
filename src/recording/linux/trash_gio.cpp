/*
 * Moves a file to the desktop's trash through GIO and hands a GLib failure back as an error text.
 */
#include <gio/gio.h>

#include <memory>

#include "recording/trash.h"

namespace recording {

namespace {
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
}  // namespace

core::Result<void> move_to_trash(const std::string& path) {
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  gboolean ok = g_file_trash(file.get(), nullptr, &raw);
  // Owned before ok is looked at, so the error is freed on both returns.
  std::unique_ptr<GError, GErrorFree> err(raw);
  if (ok) return {};
  return core::Err(err && err->message ? err->message : "the file could not be moved to the trash");
}

}  // namespace recording
