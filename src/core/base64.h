#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Standard Base64 (RFC 4648) with "=" padding and no line breaks.
std::string base64_encode(std::span<const uint8_t> bytes);
inline std::string base64_encode(std::string_view s) {
  return base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// Decodes standard padded Base64; none when the text is not exactly that (line breaks
// and blanks are not accepted).
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace core
