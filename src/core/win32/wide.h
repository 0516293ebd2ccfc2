// The UTF-16 edge for Win32 calls. Only for code under win32/.
#pragma once

#include <string>
#include <string_view>

#include "core/text.h"

namespace core::win32 {

inline std::wstring to_wide(std::string_view s) {
  std::u16string u = utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

inline std::string from_wide(std::wstring_view w) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

}  // namespace core::win32
