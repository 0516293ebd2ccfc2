#include <windows.h>

#include "core/os_error.h"
#include "core/win32/wide.h"

namespace core {

std::string os_error_text(int code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string msg;
  if (n && buf) {
    std::wstring w(buf, n);
    // The system's texts end with ".\r\n"; keep the sentence, drop the line break.
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    msg = win32::from_wide(w);
  } else {
    msg = "Unknown error";
  }
  if (buf) LocalFree(buf);
  return msg + " (os error " + std::to_string(code) + ")";
}

int last_os_error() { return int(GetLastError()); }

bool is_access_denied(int code) { return code == ERROR_ACCESS_DENIED; }

bool is_already_exists(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

}  // namespace core
