// Text helpers. Strings are UTF-8 std::string everywhere; UTF-16 appears only at the
// edge of Win32 calls (see core/win32/wide.h).
#pragma once

#include <string>
#include <string_view>

namespace core {

// Lossy conversions: a unit sequence without a counterpart becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view s);
std::u16string utf8_to_utf16(std::string_view s);

// Replaces every ill-formed UTF-8 sequence with U+FFFD (maximal-subpart rule).
std::string sanitize_utf8(std::string_view s);

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_unicode_ws(std::string_view s);

// ASCII-only case-insensitive comparison (other bytes must match exactly).
bool ascii_iequals(std::string_view a, std::string_view b);
char ascii_lower(char c);

}  // namespace core
