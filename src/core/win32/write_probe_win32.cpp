#include <windows.h>

#include "core/win32/unique_handle.h"
#include "core/files.h"
#include "core/win32/long_path.h"
#include "core/win32/wide.h"
#include "core/files.h"

namespace core {

// Fails while another program (a running capture) holds the file without sharing
// write access.
bool can_open_for_writing(const std::string& path) {
  const std::wstring w = core::win32::extended_length_path(core::u8path(path));
  core::win32::UniqueHandle h(CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return bool(h);
}

}  // namespace core
