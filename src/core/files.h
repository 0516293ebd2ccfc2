// File helpers shared by the subsystems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

namespace fs = std::filesystem;

// UTF-8 text <-> path, never through a narrow code page.
fs::path u8path(std::string_view utf8);
std::string path_utf8(const fs::path& p);

// The system temporary folder (GetTempPathW; TMPDIR or /tmp).
fs::path temp_dir();

// Creates `p` exclusively (fails when anything, a link included, already has that name)
// and writes `data` to it. Never follows a link. On failure the error carries the
// system's error number, so callers can tell "access denied" apart.
struct FileError {
  int code = 0;      // errno / Win32 error
  std::string text;  // os_error_text(code)
};
struct CreateResult {
  bool ok = false;
  FileError error;
};
CreateResult create_exclusive(const fs::path& p, std::string_view data);

// Makes the folder `p` for this user alone (mode 0700 on POSIX; on Windows the rights
// the user's own folders pass on). Fails when anything, a link included, already has
// that name; is_already_exists(error.code) tells that case apart. The error carries the
// system's own number: on Windows std::filesystem reports C library numbers instead,
// which the system's error texts read as other errors.
CreateResult create_folder_exclusive(const fs::path& p);

// Makes the folder `p` with every missing parent; one already there as a folder is
// fine. Else the system's text of the error.
Result<void> create_folders(const fs::path& p);

// Renames `from` to `to`, replacing `to` when it exists.
Result<void> rename_replace(const fs::path& from, const fs::path& to);

// Size in bytes, or an error text.
Result<uint64_t> file_size(const fs::path& p);

// Removes a side or work file whose removal does not concern the user: every failure,
// a missing file included, is ignored. Text paths are UTF-8.
void remove_quietly(const fs::path& p);
void remove_quietly(const std::string& utf8_path);
// Whether anything, a dangling link included, stands under that UTF-8 path; an error
// reading it counts as nothing.
bool exists_quietly(const std::string& utf8_path);

// Reads a whole plain file of at most `max_bytes`; a larger one is refused, and so is
// anything that is not a plain file (a folder, a FIFO, a device), without waiting on it.
inline constexpr uint64_t kDefaultReadLimit = uint64_t(64) << 20;
Result<std::string> read_file(const fs::path& p, uint64_t max_bytes = kDefaultReadLimit);
// The first `max_bytes` of a plain file (a log that may be long or still growing).
Result<std::string> read_file_head(const fs::path& p, uint64_t max_bytes);
// The text of the refusals above.
inline constexpr const char* kNotAFileText = "não é um arquivo comum";
inline constexpr const char* kFileTooLargeText = "arquivo grande demais";

// Writes a whole file (truncating).
Result<void> write_file(const fs::path& p, std::string_view data);

// True when the file can be opened for writing without creating it: no other program
// holds it open without sharing write access (defined once per platform).
bool can_open_for_writing(const std::string& path);

}  // namespace core
