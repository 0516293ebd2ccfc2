// The stb calls behind core/image.h. Only image.cpp uses these; it has already checked
// the image's dimensions and buffer size against what stb can take.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/image.h"
#include "core/result.h"

namespace core::stb {

Result<Image> decode_png(std::span<const uint8_t> data);
Result<std::vector<uint8_t>> encode_png(const Image& img);
Result<std::vector<uint8_t>> encode_jpeg(const Image& img, int quality);

}  // namespace core::stb
