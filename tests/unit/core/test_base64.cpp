#include "core/base64.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Base64, Rfc4648Vectors) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::base64_encode(c.in), c.out) << c.in;
}

// Every 6-bit value must map to its own letter, including the two symbols at the end of
// the alphabet, and bytes with the high bit set must not sign-extend.
TEST(Base64, WholeAlphabetAndHighBytes) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 64; i += 4) {
    // Four 6-bit groups i, i+1, i+2, i+3 packed into three bytes.
    const uint32_t v = uint32_t(i) << 18 | uint32_t(i + 1) << 12 | uint32_t(i + 2) << 6 | uint32_t(i + 3);
    bytes.push_back(uint8_t(v >> 16));
    bytes.push_back(uint8_t(v >> 8));
    bytes.push_back(uint8_t(v));
  }
  EXPECT_EQ(core::base64_encode(bytes), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");

  const uint8_t high[] = {0xFF, 0xFE, 0x80, 0xFF};
  EXPECT_EQ(core::base64_encode(high), "//6A/w==");
}

TEST(Base64, LengthIsFourPerStartedGroup) {
  std::vector<uint8_t> bytes;
  for (size_t n = 0; n <= 31; ++n) {
    const std::string s = core::base64_encode(bytes);
    EXPECT_EQ(s.size(), (n + 2) / 3 * 4) << n;
    const size_t pad = n % 3 == 0 ? 0 : 3 - n % 3;
    EXPECT_EQ(s.find('='), pad ? s.size() - pad : std::string::npos) << n;
    EXPECT_EQ(s.find('\n'), std::string::npos);
    bytes.push_back(uint8_t(n * 37));
  }
}

}  // namespace
