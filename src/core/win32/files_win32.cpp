// File helpers on Windows: wide-character calls only, so no name passes through the ANSI
// code page, and every failure carries its GetLastError code.
#include <windows.h>

#include <algorithm>

#include "core/files.h"
#include "core/os_error.h"
#include "core/win32/unique_handle.h"
#include "core/win32/long_path.h"
#include "core/win32/wide.h"

namespace core {

namespace {

using win32::UniqueHandle;

// Every path given to the system, so that a take in a deep folder can be read, renamed
// and removed like any other.
std::wstring sys(const fs::path& p) { return win32::extended_length_path(p); }

FileError file_error(DWORD code) { return FileError{int(code), os_error_text(int(code))}; }
Err win_err(DWORD code) { return Err(os_error_text(int(code))); }

// Writes everything; ERROR_SUCCESS or the code of the failure.
DWORD write_all(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = DWORD(std::min<size_t>(data.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(h, data.data(), chunk, &done, nullptr)) return GetLastError();
    data.remove_prefix(done);
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::string path_utf8(const fs::path& p) {
  // Not through u8string(): names may hold unpaired surrogates, which it would throw on.
  return win32::from_wide(p.native());
}

fs::path temp_dir() {
  const DWORD need = GetTempPathW(0, nullptr);
  std::wstring buf(need, L'\0');
  const DWORD n = need ? GetTempPathW(need, buf.data()) : 0;
  if (n == 0 || n >= need) return fs::path(L".");
  buf.resize(n);
  // The system's answer ends with a separator; the POSIX build's does not.
  if (buf.size() > 3 && buf.back() == L'\\') buf.pop_back();
  return fs::path(buf);
}

CreateResult create_exclusive(const fs::path& p, std::string_view data) {
  // CREATE_NEW fails on any existing name; with FILE_FLAG_OPEN_REPARSE_POINT a link of
  // that name is never resolved to its target. DELETE lets a failed write undo itself
  // through this same handle, whatever the name points to by then.
  UniqueHandle h(CreateFileW(sys(p).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return {false, file_error(GetLastError())};
  const DWORD code = write_all(h.get(), data);
  if (code == ERROR_SUCCESS) return {true, {}};
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  SetFileInformationByHandle(h.get(), FileDispositionInfo, &dispose, sizeof dispose);
  return {false, file_error(code)};
}

CreateResult create_folder_exclusive(const fs::path& p) {
  if (CreateDirectoryW(sys(p).c_str(), nullptr)) return {true, {}};
  return {false, file_error(GetLastError())};
}

namespace {

bool is_folder(const fs::path& p) {
  const DWORD a = GetFileAttributesW(sys(p).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Made, or there already as a folder; else the system's error number.
DWORD make_folder(const fs::path& p) {
  if (CreateDirectoryW(sys(p).c_str(), nullptr)) return ERROR_SUCCESS;
  const DWORD e = GetLastError();
  return e == ERROR_ALREADY_EXISTS && is_folder(p) ? ERROR_SUCCESS : e;
}

// With every missing parent, as far up as needed.
DWORD make_folders(const fs::path& p) {
  DWORD e = make_folder(p);
  if (e != ERROR_PATH_NOT_FOUND) return e;
  const fs::path parent = p.parent_path();
  if (parent.empty() || parent == p) return e;
  if (DWORD up = make_folders(parent); up != ERROR_SUCCESS) return up;
  return make_folder(p);
}

}  // namespace

Result<void> create_folders(const fs::path& p) {
  if (DWORD e = make_folders(p); e != ERROR_SUCCESS) return win_err(e);
  return {};
}

Result<void> rename_replace(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(sys(from).c_str(), sys(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return win_err(GetLastError());
  return {};
}

Result<uint64_t> file_size(const fs::path& p) {
  // Attributes only, with every kind of sharing: works on a file another process has open.
  UniqueHandle h(CreateFileW(sys(p).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return win_err(GetLastError());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size)) return win_err(GetLastError());
  return uint64_t(size.QuadPart);
}

namespace {

// Up to `max_bytes`; `whole` says that more than that is an error rather than cut off.
Result<std::string> read_bounded(const fs::path& p, uint64_t max_bytes, bool whole) {
  // Shared for writing and deleting too: the logs are read while ffmpeg still writes them.
  UniqueHandle h(CreateFileW(sys(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return win_err(GetLastError());
  // A pipe, a console or a device opened by name is no file to read.
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return Err(kNotAFileText);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size)) return win_err(GetLastError());
  if (whole && uint64_t(size.QuadPart) > max_bytes) return Err(kFileTooLargeText);
  std::string out;
  out.reserve(size_t(std::min<uint64_t>(uint64_t(size.QuadPart), max_bytes)));
  // Read to the end rather than to the size seen at open: a log may still be growing.
  char buf[64 * 1024];
  for (;;) {
    const DWORD want = DWORD(std::min<uint64_t>(sizeof buf, max_bytes - out.size() + (whole ? 1 : 0)));
    if (want == 0) break;
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, want, &n, nullptr)) return win_err(GetLastError());
    if (n == 0) break;
    out.append(buf, n);
    if (out.size() > max_bytes) return Err(kFileTooLargeText);
  }
  return out;
}

}  // namespace

Result<std::string> read_file(const fs::path& p, uint64_t max_bytes) { return read_bounded(p, max_bytes, true); }

Result<std::string> read_file_head(const fs::path& p, uint64_t max_bytes) { return read_bounded(p, max_bytes, false); }

void remove_quietly(const fs::path& p) {
  const std::wstring w = sys(p);
  if (!DeleteFileW(w.c_str()) && GetLastError() == ERROR_ACCESS_DENIED) RemoveDirectoryW(w.c_str());
}

bool exists_quietly(const std::string& utf8_path) {
  // The name itself, a link or junction included, whatever it points to.
  return GetFileAttributesW(sys(u8path(utf8_path)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<void> write_file(const fs::path& p, std::string_view data) {
  // OPEN_ALWAYS and truncating after the write, rather than CREATE_ALWAYS, which is
  // refused for an existing hidden or system file.
  UniqueHandle h(CreateFileW(sys(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return win_err(GetLastError());
  if (DWORD code = write_all(h.get(), data)) return win_err(code);
  if (!SetEndOfFile(h.get())) return win_err(GetLastError());
  return {};
}

}  // namespace core
