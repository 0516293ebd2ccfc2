#include <windows.h>

#include <memory>

#include "core/os_error.h"
#include "recording/capture_command.h"

namespace recording {

namespace {

struct HandleClose {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using FileHandle = std::unique_ptr<void, HandleClose>;

}  // namespace

core::Result<void> empty_shared_file(const std::filesystem::path& p) {
  // Full sharing: a capture that still runs (the frame-rate probe may run beside a
  // recording) holds the log open for writing.
  HANDLE raw = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return core::Err(core::os_error_text(int(GetLastError())));
  FileHandle h(raw);
  if (!SetEndOfFile(h.get())) return core::Err(core::os_error_text(int(GetLastError())));
  return {};
}

}  // namespace recording
