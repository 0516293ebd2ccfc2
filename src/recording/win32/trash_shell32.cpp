#include <windows.h>
#include <shellapi.h>

#include <filesystem>

#include "core/os_error.h"
#include "core/win32/wide.h"
#include "recording/trash.h"

namespace recording {

core::Result<void> move_to_trash(const std::string& path) {
  // The shell wants a full path, in a list ended by two NULs.
  std::wstring from = std::filesystem::absolute(std::filesystem::path(core::win32::to_wide(path))).wstring();
  from.push_back(L'\0');
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
  int rc = SHFileOperationW(&op);
  if (rc != 0) return core::Err(core::os_error_text(rc));
  if (op.fAnyOperationsAborted) return core::Err(core::os_error_text(ERROR_CANCELLED));
  return {};
}

}  // namespace recording
