/*
 * Leaves an empty file at the given path, creating it or cutting an existing one to nothing, and
 * closes it again.
 */
#include <fcntl.h>

#include "core/linux/unique_fd.h"
#include "core/os_error.h"
#include "recording/capture_args.h"

namespace recording {

core::Result<void> empty_shared_file(const std::filesystem::path& p) {
  core::posix::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return core::Err(core::os_error_text(errno));
  return {};
}

}  // namespace recording
