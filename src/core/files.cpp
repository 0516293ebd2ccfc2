// The portable half of the file helpers; the calls into the system are in
// linux/files_posix.cpp and win32/files_win32.cpp.
#include "core/files.h"

#include "core/text.h"

namespace core {

fs::path u8path(std::string_view utf8) {
  // Through char8_t, so that Windows converts from UTF-8 and never from the ANSI code page.
  // Its conversion throws on ill-formed UTF-8, which only a caller's fault can produce;
  // such bytes become U+FFFD instead, the same in both builds.
  const std::string clean = sanitize_utf8(utf8);
  return fs::path(std::u8string(clean.begin(), clean.end()));
}

}  // namespace core
