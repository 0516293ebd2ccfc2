/*
 * Builds and parses the names of per-process work folders and deletes the folders whose process
 * has gone. The sweep finds the owner from the name alone, so work_folder_name and
 * work_folder_owner must keep the same prefix and the same three numbers, or folders left behind
 * would no longer be recognised.
 */
#include "export/work_sweep.h"

#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/process_id.h"
#include "recording/capture_start.h"

namespace exporter {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "ondararec_export_";

std::optional<uint64_t> number(std::string_view digits) {
  // Nineteen decimal digits fit in 64 bits, so the sum below can't overflow.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

}  // namespace

std::string work_folder_name(uint32_t pid, uint64_t n, uint64_t seq) {
  return std::string(kPrefix) + std::to_string(pid) + "_" + std::to_string(n) + "_" + std::to_string(seq);
}

std::optional<uint32_t> work_folder_owner(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = name.substr(kPrefix.size());
  for (size_t at; (at = rest.find('_')) != std::string_view::npos; rest.remove_prefix(at + 1))
    parts.push_back(rest.substr(0, at));
  parts.push_back(rest);
  // "ondararec_export_412_7_0" splits into 412, 7 and 0 and yields 412; an empty part is refused
  // by number.
  if (parts.size() != 3) return std::nullopt;
  for (auto p : parts)
    if (!number(p)) return std::nullopt;
  const uint64_t pid = *number(parts[0]);
  if (pid == 0 || pid > UINT32_MAX) return std::nullopt;
  return uint32_t(pid);
}

void sweep_left_work_folders(const fs::path& temp_root) {
  std::error_code ec;
  fs::directory_iterator it(temp_root, ec);
  if (ec) return;
  const uint32_t self = core::current_process_id();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    // Our own folders only: a link or a file of that name is somebody else's.
    if (it->is_symlink(e) || !it->is_directory(e) || e) continue;
    const auto owner = work_folder_owner(core::path_utf8(it->path().filename()));
    if (!owner || *owner == self || core::process_is_running(*owner)) continue;
    // A folder that can't be removed doesn't stop the loop; the next ones are still tried.
    fs::remove_all(it->path(), e);
  }
}

}  // namespace exporter
