// The portable half of the file helpers; the calls into the system are in
// linux/files_posix.cpp and win32/files_win32.cpp.
#include "core/files.h"

#include <system_error>

#include "core/device_path.h"
#include "core/text.h"

namespace core {

fs::path u8path(std::string_view utf8) {
  // Through char8_t, so that Windows converts from UTF-8 and never from the ANSI code page.
  // Its conversion throws on ill-formed UTF-8, which only a caller's fault can produce;
  // such bytes become U+FFFD instead, the same in both builds.
  const std::string clean = sanitize_utf8(utf8);
  return fs::path(std::u8string(clean.begin(), clean.end()));
}

bool is_device_or_namespace_path(std::string_view p) {
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (p.size() >= 3 && sep(p[0]) && p[1] == '?' && p[2] == '?') return true;  // \??\ of the kernel
  if (p.size() < 3 || !sep(p[0]) || !sep(p[1])) return false;
  return (p[2] == '.' || p[2] == '?') && (p.size() == 3 || sep(p[3]));
}

bool is_absolute_path(std::string_view p) {
#ifdef _WIN32
  // \\server\share\…: the standard library of the Windows build does not count a share as
  // absolute, yet it names one place whatever the current folder.
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (p.size() > 2 && sep(p[0]) && sep(p[1]) && !sep(p[2]) && !is_device_or_namespace_path(p)) {
    const size_t server_end = p.find_first_of("/\\", 2);
    return server_end != std::string_view::npos && server_end > 2 && server_end + 1 < p.size() &&
           !sep(p[server_end + 1]);
  }
#endif
  return u8path(p).is_absolute();
}

void remove_quietly(const std::string& utf8_path) { remove_quietly(u8path(utf8_path)); }

}  // namespace core
