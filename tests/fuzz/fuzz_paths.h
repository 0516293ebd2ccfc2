// What the local-file fuzz target and its seeds agree on: the served folder, the
// server's token and port.
#pragma once

#include <cstdint>
#include <filesystem>

namespace fuzzing {

inline constexpr const char* kLocalFilesToken = "0123456789abcdef0123456789abcdef";
inline constexpr uint16_t kLocalFilesPort = 45678;
inline std::filesystem::path local_files_dir() { return "/tmp/ondara-fuzz-local-files"; }

}  // namespace fuzzing
