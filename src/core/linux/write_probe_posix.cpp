#include <fcntl.h>
#include <unistd.h>

#include "core/files.h"

namespace core {

// POSIX has no share modes: a file open elsewhere still opens here, so only permissions
// and vanished files answer false.
bool can_open_for_writing(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace core
