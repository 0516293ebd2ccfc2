#include "picture_probe.h"

#include <cstdlib>
#include <cstring>
#include <memory>

// A private decoder for the tests: the program itself never reads JPEG.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace testsupport {

namespace {
std::vector<uint8_t> base64_decode(std::string_view s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<uint8_t> out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : s) {
    const int v = val(c);
    if (v < 0) break;
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  return out;
}
}  // namespace

std::optional<core::Image> decode_data_url(const std::string& url) {
  std::string_view rest;
  for (std::string_view prefix : {"data:image/jpeg;base64,", "data:image/png;base64,"}) {
    if (url.rfind(prefix, 0) == 0) rest = std::string_view(url).substr(prefix.size());
  }
  if (rest.empty()) return std::nullopt;
  const auto bytes = base64_decode(rest);
  int w = 0, h = 0, n = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> px(stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4),
                                               stbi_image_free);
  if (!px) return std::nullopt;
  core::Image img{uint32_t(w), uint32_t(h)};
  std::memcpy(img.rgba.data(), px.get(), img.rgba.size());
  return img;
}

bool near_colour(const core::Image& img, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, int tolerance) {
  if (x >= img.width || y >= img.height) return false;
  const uint8_t* p = img.px(x, y);
  return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

}  // namespace testsupport
