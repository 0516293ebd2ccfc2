#include "core/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <random>

// A JPEG decoder for checking the encoder's output, private to this file: the library's
// own stb functions are static, so the two never meet at link time.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

using core::Image;

Image filled(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  Image img(w, h);
  for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = c[i % 4];
  return img;
}

Image noise(uint32_t w, uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  Image img(w, h);
  for (auto& b : img.rgba) b = uint8_t(rng());
  return img;
}

// One row of grey pixels (alpha 255) from the given levels.
Image grey_row(std::initializer_list<uint8_t> levels) {
  Image img(uint32_t(levels.size()), 1);
  uint32_t x = 0;
  for (uint8_t v : levels) {
    uint8_t* p = img.px(x++, 0);
    p[0] = p[1] = p[2] = v;
    p[3] = 255;
  }
  return img;
}

std::vector<int> red_channel(const Image& img) {
  std::vector<int> out;
  for (size_t i = 0; i < img.rgba.size(); i += 4) out.push_back(img.rgba[i]);
  return out;
}

TEST(Lanczos, ConstantImageStaysExactlyConstant) {
  const std::array<uint8_t, 4> colours[] = {{0, 0, 0, 0}, {255, 255, 255, 255}, {1, 128, 254, 77}};
  const std::pair<uint32_t, uint32_t> sources[] = {{1, 1}, {7, 5}, {64, 3}};
  for (const auto& c : colours) {
    for (auto [sw, sh] : sources) {
      const Image src = filled(sw, sh, c);
      for (uint32_t w : {1u, 2u, 3u, 6u, 7u, 8u, 13u, 64u, 100u}) {
        for (uint32_t h : {1u, 4u, 5u, 9u, 31u}) {
          const Image out = core::resize_lanczos3(src, w, h);
          ASSERT_EQ(out.width, w);
          ASSERT_EQ(out.height, h);
          ASSERT_EQ(out.rgba, filled(w, h, c).rgba) << sw << "x" << sh << " -> " << w << "x" << h;
        }
      }
    }
  }
}

TEST(Lanczos, SameSizeReturnsTheSamePixels) {
  const Image src = noise(13, 9, 1);
  EXPECT_EQ(core::resize_lanczos3(src, 13, 9).rgba, src.rgba);
  // An unchanged axis is copied, not filtered: each row of a width-only resize depends on
  // that source row alone.
  const Image wide = core::resize_lanczos3(src, 20, 9);
  Image one_row(13, 1);
  std::copy(src.px(0, 4), src.px(0, 5), one_row.rgba.begin());
  const Image row4 = core::resize_lanczos3(one_row, 20, 1);
  EXPECT_TRUE(std::equal(row4.rgba.begin(), row4.rgba.end(), wide.px(0, 4)));
}

// A hard step rings; the overshoot must be clamped, not wrapped around.
TEST(Lanczos, StepEdgeClampsOvershoot) {
  const Image step = grey_row({0, 0, 0, 0, 255, 255, 255, 255});
  for (uint32_t w : {3u, 5u, 16u, 29u, 64u}) {
    const std::vector<int> v = red_channel(core::resize_lanczos3(step, w, 2));
    for (uint32_t x = 0; x < w; ++x) {
      const double centre = (x + 0.5) * 8.0 / w;  // in source units; the edge is at 4
      if (centre < 3.0) {
        EXPECT_LE(v[x], 20) << w << " " << x;
      } else if (centre > 5.0) {
        EXPECT_GE(v[x], 235) << w << " " << x;
      }
    }
    if (w > 8) {  // enlarged: the undershoot next to the edge clamps to exactly 0 and 255
      EXPECT_EQ(*std::min_element(v.begin(), v.end()), 0) << w;
      EXPECT_EQ(*std::max_element(v.begin(), v.end()), 255) << w;
    }
  }
  // Alpha is filtered the same way, on its own.
  Image alpha_step = filled(8, 1, {9, 9, 9, 0});
  for (uint32_t x = 4; x < 8; ++x) alpha_step.px(x, 0)[3] = 255;
  const Image out = core::resize_lanczos3(alpha_step, 32, 1);
  EXPECT_EQ(out.px(0, 0)[3], 0);
  EXPECT_EQ(out.px(31, 0)[3], 255);
  EXPECT_EQ(out.px(0, 0)[0], 9);
}

TEST(Lanczos, KnownValues) {
  // 2 -> 4: output centres fall at -0.25, 0.25, 0.75, 1.25 source pixels. The pixel at 0.25
  // takes L(0.25) = 0.890067 from 0 and L(0.75) = 0.270190 from 255 (taps past the edges
  // dropped, weights renormalised): 255 * 0.270190 / 1.160257 = 59.38. The outer ones
  // ring to -44.7 and 299.7 and are clamped.
  EXPECT_EQ(red_channel(core::resize_lanczos3(grey_row({0, 255}), 4, 1)), (std::vector<int>{0, 59, 196, 255}));
  // 3 -> 5 with a peak in the middle: 89.88, 200 (centre on a source pixel), 105.36, 5.41.
  EXPECT_EQ(red_channel(core::resize_lanczos3(grey_row({10, 200, 30}), 5, 1)),
            (std::vector<int>{0, 90, 200, 105, 5}));
}

// Shrinking must widen the kernel by the factor: a pattern finer than the new pixel
// averages out instead of aliasing (an unwidened kernel gives about 162 here).
TEST(Lanczos, DownscaleLowPasses) {
  Image src(60, 4);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 60; ++x) {
      uint8_t* p = src.px(x, y);
      p[0] = p[1] = p[2] = x % 3 == 0 ? 255 : 0;
      p[3] = 255;
    }
  }
  const std::vector<int> v = red_channel(core::resize_lanczos3(src, 10, 1));
  for (uint32_t x = 2; x < 8; ++x) EXPECT_NEAR(v[x], 85, 1) << x;
}

// A PNG as written by another encoder: 2x2 8-bit RGB, no alpha channel.
const uint8_t kRgbPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xFD, 0xD4, 0x9A,
    0x73, 0x00, 0x00, 0x00, 0x13, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xC0,
    0x00, 0xC2, 0x0C, 0xFF, 0xB9, 0x44, 0xE4, 0x00, 0x1A, 0x58, 0x03, 0x3A, 0x56, 0x63, 0xA2, 0x3C,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
// 2x1 16-bit grey: 0xFFFF, 0x8000.
const uint8_t kGrey16Png[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x81, 0xD9, 0xFC,
    0x15, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xFF, 0xBF, 0x81,
    0x01, 0x00, 0x07, 0xFE, 0x02, 0x7F, 0x72, 0xDD, 0x80, 0x35, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
    0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

TEST(Png, DecodesOtherFormatsToRgba8) {
  auto rgb = core::decode_png(kRgbPng);
  ASSERT_TRUE(rgb.ok()) << rgb.error();
  EXPECT_EQ(rgb->width, 2u);
  EXPECT_EQ(rgb->height, 2u);
  EXPECT_EQ(rgb->rgba, (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255}));

  auto grey = core::decode_png(kGrey16Png);
  ASSERT_TRUE(grey.ok()) << grey.error();
  EXPECT_EQ(grey->rgba, (std::vector<uint8_t>{255, 255, 255, 255, 128, 128, 128, 255}));
}

TEST(Png, RoundTripKeepsStraightAlpha) {
  Image img = noise(17, 5, 2);
  img.px(0, 0)[3] = 0;  // colour under full transparency must survive
  auto png = core::encode_png(img);
  ASSERT_TRUE(png.ok()) << png.error();
  auto back = core::decode_png(*png);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->width, 17u);
  EXPECT_EQ(back->height, 5u);
  EXPECT_EQ(back->rgba, img.rgba);
}

TEST(Png, BadInputIsAnError) {
  const std::vector<uint8_t> valid = core::encode_png(noise(4, 4, 3)).value();
  const std::vector<uint8_t> truncated(valid.begin(), valid.begin() + 40);
  const std::vector<uint8_t> jpeg = core::encode_jpeg(noise(4, 4, 3), 80).value();
  const std::string text = "not a picture";
  const std::vector<uint8_t> garbage(text.begin(), text.end());
  for (const auto& data : {std::vector<uint8_t>{}, garbage, truncated, jpeg}) {
    auto r = core::decode_png(data);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("PNG decoding failed: ", 0), 0u) << r.error();
  }

  Image wrong_buffer(4, 4);
  wrong_buffer.rgba.pop_back();
  for (const Image& img : {Image(), Image(0, 3), wrong_buffer}) {
    EXPECT_FALSE(core::encode_png(img).ok());
    EXPECT_FALSE(core::encode_jpeg(img, 80).ok());
  }
}

struct StbiFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

TEST(Jpeg, DecodesCloseToTheSource) {
  Image img(64, 48);
  for (uint32_t y = 0; y < 48; ++y) {
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* p = img.px(x, y);
      p[0] = uint8_t(x * 4);
      p[1] = uint8_t(y * 5);
      p[2] = uint8_t(255 - x * 2);
      p[3] = uint8_t(x * y);  // alpha is dropped
    }
  }
  auto jpg = core::encode_jpeg(img, 90);
  ASSERT_TRUE(jpg.ok()) << jpg.error();
  ASSERT_GE(jpg->size(), 4u);
  EXPECT_EQ((*jpg)[0], 0xFF);
  EXPECT_EQ((*jpg)[1], 0xD8);
  EXPECT_EQ((*jpg)[jpg->size() - 2], 0xFF);
  EXPECT_EQ((*jpg)[jpg->size() - 1], 0xD9);

  int w = 0, h = 0, n = 0;
  std::unique_ptr<stbi_uc, StbiFree> rgb(stbi_load_from_memory(jpg->data(), int(jpg->size()), &w, &h, &n, 3));
  ASSERT_TRUE(rgb) << stbi_failure_reason();
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 48);
  long total = 0;
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    for (int c = 0; c < 3; ++c) total += std::abs(int(rgb.get()[i * 3 + c]) - int(img.rgba[i * 4 + c]));
  }
  EXPECT_LT(double(total) / (w * h * 3), 3.0);

  Image opaque = img;
  for (size_t i = 3; i < opaque.rgba.size(); i += 4) opaque.rgba[i] = 255;
  EXPECT_EQ(core::encode_jpeg(opaque, 90).value(), *jpg);
}

TEST(Jpeg, QualityIsHonouredAndClamped) {
  const Image img = noise(32, 32, 4);
  const auto q1 = core::encode_jpeg(img, 1).value();
  const auto q60 = core::encode_jpeg(img, 60).value();
  const auto q100 = core::encode_jpeg(img, 100).value();
  EXPECT_LT(q1.size(), q60.size());
  EXPECT_LT(q60.size(), q100.size());
  // Out of range means the nearest end, never stb's own default for 0.
  EXPECT_EQ(core::encode_jpeg(img, 0).value(), q1);
  EXPECT_EQ(core::encode_jpeg(img, -5).value(), q1);
  EXPECT_EQ(core::encode_jpeg(img, 150).value(), q100);
}

TEST(Jpeg, SideLongerThanTheFormatAllowsIsAnError) {
  auto r = core::encode_jpeg(Image(65536, 1), 80);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(core::encode_jpeg(Image(65535, 1), 80).ok());
}

}  // namespace
