#include <windows.h>

#include <vector>

#include "core/executable_location.h"

namespace core {

std::optional<std::filesystem::path> running_executable() {
  // Long paths do not fit MAX_PATH: grow the buffer until the name is not truncated.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return std::filesystem::path(std::wstring(buf.data(), n));
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::string_view bundled_ffmpeg_name() { return "ffmpeg.exe"; }

}  // namespace core
