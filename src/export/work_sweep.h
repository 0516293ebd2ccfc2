// Each export works in a folder of its own in the temporary folder, named with the id of
// the process that made it; an export that was killed leaves it behind. The sweep at
// start-up removes those whose process no longer runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace exporter {

// "ondararec_export_{pid}_{n}_{seq}".
std::string work_folder_name(uint32_t pid, uint64_t n, uint64_t seq);
// The process id in a work folder's name; none for any other name (and for the older
// form without one).
std::optional<uint32_t> work_folder_owner(std::string_view name);
// Removes the work folders in `temp_root` that belong to no running process.
void sweep_left_work_folders(const std::filesystem::path& temp_root);

}  // namespace exporter
