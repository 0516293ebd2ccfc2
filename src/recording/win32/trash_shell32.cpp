#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/os_error.h"
#include "core/win32/wide.h"
#include "recording/trash.h"

namespace recording {

namespace {

// SHFileOperationW answers some failures with the shell's own older codes, which
// FormatMessage would read as unrelated system errors; those get texts of their own.
std::string shell_error_text(int rc) {
  const char* text = nullptr;
  switch (rc) {
    case 0x74: text = "é uma raiz de unidade"; break;
    case 0x75: text = "a operação foi cancelada"; break;
    case 0x78: text = "sem permissão de acesso ao arquivo"; break;
    case 0x79: case 0x81: case 0xB7: text = "o caminho é longo demais"; break;
    case 0x7C: text = "o caminho não é válido"; break;
    case 0x86: case 0x87: case 0x88: text = "o arquivo está num disco só de leitura"; break;
    case 0x402: text = "erro desconhecido do shell"; break;
    default:
      if (rc >= 0x71 && rc <= 0x88) text = "erro do shell";
      break;
  }
  if (!text) return core::os_error_text(rc);
  char code[16];
  std::snprintf(code, sizeof code, "0x%X", unsigned(rc));
  return std::string(text) + " (erro do shell " + code + ")";
}

}  // namespace

core::Result<void> move_to_trash(const std::string& path) {
  // The shell wants a full path, in a list ended by two NULs.
  std::wstring from = std::filesystem::absolute(std::filesystem::path(core::win32::to_wide(path))).wstring();
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
  int rc = SHFileOperationW(&op);
  if (rc != 0) return core::Err(shell_error_text(rc));
  if (op.fAnyOperationsAborted) return core::Err(core::os_error_text(ERROR_CANCELLED));
  return {};
}

}  // namespace recording
