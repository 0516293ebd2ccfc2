/*
 * Encodes pictures in memory and returns them as Base64 text behind a MIME prefix; an encoder
 * error passes through unchanged.
 */
#include "janelas/picture.h"

#include "core/base64.h"

namespace janelas {

using core::Err;
using core::Result;

Result<std::string> bgrx_jpeg_data_url(std::span<const uint8_t> bgrx, uint32_t w, uint32_t h, int quality) {
  const size_t pixels = size_t(w) * h;
  // Bytes are divided rather than pixels multiplied by 4, so spare bytes are tolerated: 17 bytes
  // still hold a 2 × 2 picture, 15 do not.
  if (bgrx.size() / 4 < pixels) return Err("buffer inválido");
  core::Image img(w, h);
  for (size_t i = 0; i < pixels; ++i) {
    img.rgba[i * 4 + 0] = bgrx[i * 4 + 2];
    img.rgba[i * 4 + 1] = bgrx[i * 4 + 1];
    img.rgba[i * 4 + 2] = bgrx[i * 4 + 0];
    img.rgba[i * 4 + 3] = 255;
  }
  auto jpeg = core::encode_jpeg(img, quality);
  if (!jpeg) return Err(jpeg.error());
  return "data:image/jpeg;base64," + core::base64_encode(*jpeg);
}

Result<std::string> png_data_url(const core::Image& img) {
  auto png = core::encode_png(img);
  if (!png) return Err(png.error());
  return "data:image/png;base64," + core::base64_encode(*png);
}

}  // namespace janelas
