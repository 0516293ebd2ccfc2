// RGBA8 images (straight alpha), PNG/JPEG coding and Lanczos3 resizing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace core {

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4, rows top-down

  Image() = default;
  Image(uint32_t w, uint32_t h) : width(w), height(h), rgba(size_t(w) * h * 4, 0) {}
  uint8_t* px(uint32_t x, uint32_t y) { return &rgba[(size_t(y) * width + x) * 4]; }
  const uint8_t* px(uint32_t x, uint32_t y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

Result<Image> decode_png(std::span<const uint8_t> data);
Result<std::vector<uint8_t>> encode_png(const Image& img);
// quality 1..100; alpha is dropped.
Result<std::vector<uint8_t>> encode_jpeg(const Image& img, int quality);

// Lanczos3 (a = 3) separable resampling to the given size (both at least 1).
Image resize_lanczos3(const Image& src, uint32_t width, uint32_t height);

}  // namespace core
