// Linux stand-in for the shell's folder services: the XDG Videos folder, statvfs and the
// desktop's opener through GIO.
#include <gio/gio.h>
#include <sys/statvfs.h>

#include <cstdlib>

#include "core/linux/glib_ptr.h"
#include "shell/folders.h"

namespace shell::os {

using core::glib::GCharPtr;
using core::glib::GErrorPtr;
using core::glib::GObjectPtr;

std::optional<core::fs::path> videos_known_folder() {
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS); d && *d)
    return core::u8path(d);
  // Without a user-dirs file the XDG default is ~/Videos.
  const char* home = g_get_home_dir();
  if (!home || !*home) return std::nullopt;
  return core::u8path(home) / "Videos";
}

std::optional<uint64_t> free_bytes(const std::string& dir) {
  struct statvfs st {};
  if (statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

core::Result<void> launch_opener(const core::fs::path& path) {
  // A file URI made from the path can only ever name that file.
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  if (!uri) return core::Err("no address for the path");
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &raw)) {
    GErrorPtr err(raw);
    return core::Err(err && err->message ? err->message : "the desktop has no opener");
  }
  return {};
}

}  // namespace shell::os
