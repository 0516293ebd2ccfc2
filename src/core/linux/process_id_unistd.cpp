#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "core/process_id.h"

namespace core {

uint32_t current_process_id() { return uint32_t(::getpid()); }

bool process_is_running(uint32_t pid) {
  if (pid == 0 || pid > uint32_t(INT32_MAX)) return false;
  // Signal 0 only asks; a process of another user answers EPERM and runs all the same.
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace core
