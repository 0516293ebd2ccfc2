#include <windows.h>

#include "core/os_error.h"
#include "core/win32/unique_handle.h"
#include "recording/capture_args.h"

namespace recording {

core::Result<void> empty_shared_file(const std::filesystem::path& p) {
  // Full sharing: a capture that still runs (the frame-rate probe may run beside a
  // recording) holds the log open for writing.
  core::win32::UniqueHandle h(CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return core::Err(core::os_error_text(int(GetLastError())));
  if (!SetEndOfFile(h.get())) return core::Err(core::os_error_text(int(GetLastError())));
  return {};
}

}  // namespace recording
