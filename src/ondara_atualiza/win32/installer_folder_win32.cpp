// The installer folder on Windows: in the user's own temporary folder. Folders are made
// through core's folder helpers, so that a failure reads as the system's own error.
#include <windows.h>

#include "core/files.h"
#include "ondara_atualiza/atualizacao.h"

namespace ondara_atualiza {

namespace fs = std::filesystem;

fs::path installer_folder() { return core::temp_dir() / L"ondara-atualizacao"; }

core::Result<fs::path> prepare_installer_folder() {
  const fs::path dir = installer_folder();
  if (auto made = core::create_folders(dir); !made) return core::Err(made.error());
  return dir;
}

std::optional<fs::path> existing_installer_folder() {
  const fs::path dir = installer_folder();
  const DWORD a = GetFileAttributesW(dir.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  return dir;
}

}  // namespace ondara_atualiza
