// The folder and shell commands the shell answers itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/files.h"
#include "core/result.h"

namespace shell {

std::optional<std::string> default_dir();

// Null (ok) when the folder can take recordings, else the sentence for the user.
core::Result<void> dir_gravavel(const std::string& dir);

std::optional<double> free_space_gb(const std::string& dir);

// Hands an existing file or folder to the desktop's opener. The error is the sentence for
// the user: a path that cannot be opened, or an opener that could not start or found no
// program for the file (so an export that "opened" nothing does not pass for opened).
core::Result<void> open_in_explorer(const std::string& path);

// Whether page text is an absolute path to an existing file or folder that the opener
// can only ever read as a path (never an option, a URL or a shell location).
bool safe_to_open(const std::string& path);

// The test file's name inside a folder being checked.
inline constexpr const char* kWriteTestName = ".ondararec-escrita";

// Seams for tests: the exclusive create used by dir_gravavel.
using CreateExclusiveFn = std::function<core::CreateResult(const core::fs::path&, std::string_view)>;
core::Result<void> dir_gravavel_with(const std::string& dir, const CreateExclusiveFn& create);

// ---- OS layer (linux/folders_gio.cpp, win32/folders_shell32.cpp) ----
namespace os {
// The user's Videos folder as the system knows it, or none.
std::optional<core::fs::path> videos_known_folder();
// Bytes available to the caller on the volume of `dir` (no trimming, no checks).
std::optional<uint64_t> free_bytes(const std::string& dir);
// Starts the system's opener for an already-checked path, without waiting; the error is
// the system's reason, in its words.
core::Result<void> launch_opener(const core::fs::path& path);
}  // namespace os

}  // namespace shell
