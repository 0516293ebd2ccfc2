#include <windows.h>

#include "core/process_id.h"

namespace core {

uint32_t current_process_id() { return uint32_t(GetCurrentProcessId()); }

bool process_is_running(uint32_t pid) {
  if (pid == 0) return false;
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
  // No such process; any other refusal (another user's) leaves it counted as running.
  if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

}  // namespace core
