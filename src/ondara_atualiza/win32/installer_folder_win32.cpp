// The installer folder on Windows: in the user's own temporary folder. Folders are made
// with CreateDirectoryW, so that a failure reads as the system's own error: the C
// library's errno numbers that std::filesystem reports here mean other things to
// FormatMessage.
#include <windows.h>

#include "core/os_error.h"
#include "ondara_atualiza/atualizacao.h"

namespace ondara_atualiza {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Made, or there already as a folder; else the system's error number.
DWORD make_folder(const fs::path& p) {
  if (CreateDirectoryW(p.c_str(), nullptr)) return ERROR_SUCCESS;
  const DWORD e = GetLastError();
  return e == ERROR_ALREADY_EXISTS && is_folder(p) ? ERROR_SUCCESS : e;
}

// With every missing parent, as far up as needed.
DWORD make_folders(const fs::path& p) {
  DWORD e = make_folder(p);
  if (e != ERROR_PATH_NOT_FOUND) return e;
  const fs::path parent = p.parent_path();
  if (parent.empty() || parent == p) return e;
  if (DWORD up = make_folders(parent); up != ERROR_SUCCESS) return up;
  return make_folder(p);
}

}  // namespace

fs::path installer_folder() { return core::temp_dir() / L"ondara-atualizacao"; }

core::Result<fs::path> prepare_installer_folder() {
  const fs::path dir = installer_folder();
  if (DWORD e = make_folders(dir); e != ERROR_SUCCESS) return core::Err(core::os_error_text(int(e)));
  return dir;
}

std::optional<fs::path> existing_installer_folder() {
  const fs::path dir = installer_folder();
  if (!is_folder(dir)) return std::nullopt;
  return dir;
}

core::Result<bool> make_private_folder(const fs::path& dir) {
  if (CreateDirectoryW(dir.c_str(), nullptr)) return true;
  const DWORD e = GetLastError();
  if (e == ERROR_ALREADY_EXISTS) return false;
  return core::Err(core::os_error_text(int(e)));
}

}  // namespace ondara_atualiza
