/*
 * Finds the running program through the /proc/self/exe link; a failed or empty read gives none,
 * not an error.
 */
#include <system_error>

#include "core/executable_location.h"

namespace core {

std::optional<std::filesystem::path> running_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::string_view bundled_ffmpeg_name() { return "ffmpeg"; }

}  // namespace core
