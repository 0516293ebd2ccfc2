#include <windows.h>

#include <memory>

#include "core/win32/wide.h"
#include "recording/recovery.h"

namespace recording {

namespace {
struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using FileHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;
}  // namespace

// Fails while another program (a running capture) holds the file without sharing
// write access.
bool can_open_for_writing(const std::string& path) {
  std::wstring w = core::win32::to_wide(path);
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FileHandle closes(h);
  return true;
}

}  // namespace recording
