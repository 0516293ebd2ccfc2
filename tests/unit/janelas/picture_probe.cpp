/*
 * Turns a JPEG or PNG data URL back into pixels for assertions. The prefix is cut off, the base64
 * decoded, and stb_image, compiled privately into this translation unit, expands the result to
 * RGBA. The colour check then looks at one pixel of such an image and allows a tolerance, because
 * JPEG does not keep exact values.
 */
#include "picture_probe.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/base64.h"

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

std::optional<core::Image> decode_data_url(const std::string& url) {
  std::string_view rest;
  for (std::string_view prefix : {"data:image/jpeg;base64,", "data:image/png;base64,"}) {
    if (url.rfind(prefix, 0) == 0) rest = std::string_view(url).substr(prefix.size());
  }
  // Still empty in two cases: neither prefix matched, or nothing follows the one that did.
  if (rest.empty()) return std::nullopt;
  const auto decoded = core::base64_decode(rest);
  if (!decoded) return std::nullopt;
  const std::vector<uint8_t>& bytes = *decoded;
  int w = 0, h = 0, n = 0;
  // Asking for 4 channels gives RGBA whatever the source holds, which is the layout the copy below
  // takes over; the deleter returns the buffer to stb on each way out.
  std::unique_ptr<stbi_uc, void (*)(void*)> px(stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4),
                                               stbi_image_free);
  if (!px) return std::nullopt;
  core::Image img{uint32_t(w), uint32_t(h)};
  std::memcpy(img.rgba.data(), px.get(), img.rgba.size());
  return img;
}

bool near_colour(const core::Image& img, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, int tolerance) {
  // A point outside the picture counts as a mismatch, so a wrongly sized image fails the test
  // instead of being read out of bounds.
  if (x >= img.width || y >= img.height) return false;
  const uint8_t* p = img.px(x, y);
  return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

}  // namespace testsupport
