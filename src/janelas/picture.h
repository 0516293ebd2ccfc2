// Pictures as the pages receive them: data URLs with padded Base64.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/image.h"
#include "core/result.h"

namespace janelas {

// A w × h picture of 4-byte pixels (blue, green, red, unused) as
// "data:image/jpeg;base64,...". "buffer inválido" when `bgrx` holds fewer pixels;
// the encoder's own text when it fails.
core::Result<std::string> bgrx_jpeg_data_url(std::span<const uint8_t> bgrx, uint32_t w, uint32_t h, int quality);

// An RGBA image as "data:image/png;base64,...".
core::Result<std::string> png_data_url(const core::Image& img);

}  // namespace janelas
