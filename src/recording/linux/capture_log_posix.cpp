#include <fcntl.h>
#include <unistd.h>

#include "core/os_error.h"
#include "recording/capture_args.h"

namespace recording {

core::Result<void> empty_shared_file(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return core::Err(core::os_error_text(errno));
  ::close(fd);
  return {};
}

}  // namespace recording
