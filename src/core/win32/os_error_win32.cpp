/*
 * Turns Windows error numbers into UTF-8 text and recognises the codes for refused access and
 * taken names.
 */
#include <windows.h>

#include <memory>

#include "core/os_error.h"
#include "core/win32/system_message.h"
#include "core/win32/wide.h"

namespace core {

namespace win32 {

namespace {
struct LocalFreeDeleter {
  void operator()(wchar_t* p) const { LocalFree(p); }
};
}  // namespace

std::optional<std::string> system_message(DWORD code, HMODULE module) {
  wchar_t* raw = nullptr;
  // Inserts such as %1 stay as written, since no arguments are passed to fill them.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  // With ALLOCATE_BUFFER the call stores a LocalAlloc pointer in `raw`, hence the cast and the
  // LocalFree deleter.
  DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  std::unique_ptr<wchar_t, LocalFreeDeleter> buf(raw);
  if (n == 0 || !buf) return std::nullopt;
  std::wstring w(buf.get(), n);
  // The system's texts end with ".\r\n"; keep the sentence, drop the line break.
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
  return from_wide(w);
}

}  // namespace win32

std::string os_error_text(int code) {
  // An HRESULT keeps its bits through the cast but prints signed: 0x80070005 ends in "(os error
  // -2147024891)".
  return win32::system_message(DWORD(code)).value_or("Unknown error") + " (os error " + std::to_string(code) + ")";
}

int last_os_error() { return int(GetLastError()); }

bool is_access_denied(int code) { return code == ERROR_ACCESS_DENIED; }

// CreateFileW with CREATE_NEW reports the first code, CreateDirectoryW the second.
bool is_already_exists(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

}  // namespace core
