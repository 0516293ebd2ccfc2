// PNG and JPEG coding: the checks that keep stb's int arithmetic and file formats within
// their limits, in front of the calls in image_stb.cpp.
#include "core/image.h"

#include <algorithm>
#include <climits>
#include <string>

#include "core/image_stb.h"

namespace core {

namespace {

// An image stb can be handed: not empty, its buffer the size its dimensions say, and its
// PNG scanlines (one filter byte plus four bytes a pixel) addressable with an int.
Result<void> check_encodable(const Image& img) {
  if (img.width == 0 || img.height == 0) return Err("image is empty");
  if (img.rgba.size() != size_t(img.width) * img.height * 4) {
    return Err("image buffer does not match its size " + std::to_string(img.width) + "x" +
               std::to_string(img.height));
  }
  if ((uint64_t(img.width) * 4 + 1) * img.height > uint64_t(INT_MAX)) {
    return Err("image too large: " + std::to_string(img.width) + "x" + std::to_string(img.height));
  }
  return {};
}

}  // namespace

Result<Image> decode_png(std::span<const uint8_t> data) {
  if (data.empty()) return Err("PNG decoding failed: no data");
  if (data.size() > size_t(INT_MAX)) return Err("PNG decoding failed: file too large");
  return stb::decode_png(data);
}

Result<std::vector<uint8_t>> encode_png(const Image& img) {
  if (auto ok = check_encodable(img); !ok) return Err("PNG encoding failed: " + ok.error());
  return stb::encode_png(img);
}

Result<std::vector<uint8_t>> encode_jpeg(const Image& img, int quality) {
  if (auto ok = check_encodable(img); !ok) return Err("JPEG encoding failed: " + ok.error());
  // The frame header stores each dimension in 16 bits; stb would write a wrapped size.
  if (img.width > 65535 || img.height > 65535) {
    return Err("JPEG encoding failed: a side is longer than 65535 pixels");
  }
  // stb takes 0 as "its default"; the callers' range is 1..100.
  return stb::encode_jpeg(img, std::clamp(quality, 1, 100));
}

}  // namespace core
