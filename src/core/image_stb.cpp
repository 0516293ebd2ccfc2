// The only file that includes stb. Its functions are static here, so no stb symbol leaves
// this translation unit and a test may carry a decoder of its own.
#include "core/image_stb.h"

#include <cstring>
#include <memory>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace core::stb {

namespace {

struct StbiFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};
using StbiPixels = std::unique_ptr<stbi_uc, StbiFree>;

// Collects the writer's output. The callback is a C frame: nothing may unwind through it,
// so a failed allocation is remembered and reported after the writer returns.
struct Sink {
  std::vector<uint8_t> bytes;
  bool failed = false;

  static void write(void* context, void* data, int size) {
    auto* self = static_cast<Sink*>(context);
    if (self->failed || size <= 0) return;
    try {
      const auto* p = static_cast<const uint8_t*>(data);
      self->bytes.insert(self->bytes.end(), p, p + size);
    } catch (...) {
      self->failed = true;
    }
  }
};

Result<std::vector<uint8_t>> finish(int ok, Sink& sink, const char* what) {
  if (!ok || sink.failed || sink.bytes.empty()) return Err(std::string(what) + " encoding failed");
  return std::move(sink.bytes);
}

}  // namespace

Result<Image> decode_png(std::span<const uint8_t> data) {
  int w = 0, h = 0, channels = 0;
  // Four channels asked for: grey, palette and RGB files come out as RGBA too, 16-bit
  // files are reduced to 8 bits.
  StbiPixels pixels(stbi_load_from_memory(data.data(), int(data.size()), &w, &h, &channels, 4));
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return Err(std::string("PNG decoding failed: ") + (reason ? reason : "unknown error"));
  }
  Image img{uint32_t(w), uint32_t(h)};
  std::memcpy(img.rgba.data(), pixels.get(), img.rgba.size());
  return img;
}

Result<std::vector<uint8_t>> encode_png(const Image& img) {
  Sink sink;
  const int ok = stbi_write_png_to_func(&Sink::write, &sink, int(img.width), int(img.height), 4,
                                        img.rgba.data(), int(img.width * 4));
  return finish(ok, sink, "PNG");
}

Result<std::vector<uint8_t>> encode_jpeg(const Image& img, int quality) {
  Sink sink;
  // stb reads the first three channels of each pixel and ignores the fourth.
  const int ok = stbi_write_jpg_to_func(&Sink::write, &sink, int(img.width), int(img.height), 4,
                                        img.rgba.data(), quality);
  return finish(ok, sink, "JPEG");
}

}  // namespace core::stb
