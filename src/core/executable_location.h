// Where the running program lives, for finding the ffmpeg that ships beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace core {

// The running executable's full path, or none when the system cannot tell.
std::optional<std::filesystem::path> running_executable();
// The bundled ffmpeg's file name: "ffmpeg.exe" on Windows, "ffmpeg" elsewhere.
std::string_view bundled_ffmpeg_name();

}  // namespace core
