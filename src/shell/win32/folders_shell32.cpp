// Windows folder services: the Videos known folder, free disk space and Explorer.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "core/process.h"
#include "core/win32/com.h"
#include "core/win32/wide.h"
#include "shell/folders.h"

namespace shell::os {

std::optional<core::fs::path> videos_known_folder() {
  wchar_t* raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_Videos, 0, nullptr, &raw);
  core::win32::TaskMem<wchar_t> owned(raw);
  if (FAILED(hr) || !raw) return std::nullopt;
  std::wstring w(raw);
  if (w.empty()) return std::nullopt;
  return core::fs::path(w);
}

std::optional<uint64_t> free_bytes(const std::string& dir) {
  std::wstring w = core::win32::to_wide(dir);
  ULARGE_INTEGER avail{};
  if (!GetDiskFreeSpaceExW(w.c_str(), &avail, nullptr, nullptr)) return std::nullopt;
  return uint64_t(avail.QuadPart);
}

core::Result<void> launch_opener(const core::fs::path& path) {
  core::SpawnOptions o;
  o.program = "explorer";
  o.args = {core::path_utf8(core::fs::path(path).make_preferred())};
  o.no_window = false;          // Explorer shows its own window
  o.end_with_program = false;   // and what it opens belongs to the user
  auto child = core::spawn(o);  // not waited for, handle not kept
  if (!child) return core::Err(child.error());
  return {};
}

}  // namespace shell::os
