#include <fcntl.h>

#include "core/files.h"
#include "core/linux/unique_fd.h"

namespace core {

// POSIX has no share modes: a file open elsewhere still opens here, so only permissions
// and vanished files answer false.
bool can_open_for_writing(const std::string& path) {
  return posix::UniqueFd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)).valid();
}

}  // namespace core
