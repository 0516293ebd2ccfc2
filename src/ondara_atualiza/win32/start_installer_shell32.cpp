// The installer starts through the Windows shell, as a user's double click would.
#include <windows.h>
#include <shellapi.h>

#include "core/os_error.h"
#include "core/win32/wide.h"
#include "ondara_atualiza/atualizacao.h"

namespace ondara_atualiza {

core::Result<void> start_installer_with_shell(const core::fs::path& file, const std::string& args) {
  const std::wstring params = core::win32::to_wide(args);
  HINSTANCE h = ShellExecuteW(nullptr, L"open", file.wstring().c_str(), params.c_str(), nullptr, SW_SHOW);
  if (reinterpret_cast<INT_PTR>(h) > 32) return {};
  return core::Err(core::os_error_text(int(GetLastError())));
}

}  // namespace ondara_atualiza
