#include <windows.h>

#include "core/process_id.h"
#include "core/win32/unique_handle.h"

namespace core {

uint32_t current_process_id() { return uint32_t(GetCurrentProcessId()); }

bool process_is_running(uint32_t pid) {
  if (pid == 0) return false;
  win32::UniqueHandle h(OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid)));
  // No such process; any other refusal (another user's) leaves it counted as running.
  if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;
  return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace core
