// MP4 header boxes built byte by byte, for the probe's tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport::mp4 {

inline std::string be32(uint64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (24 - 8 * i)) & 0xff);
  return s;
}
inline std::string be64(uint64_t v) { return be32(v >> 32) + be32(v & 0xffffffffu); }

inline std::string box(const std::string& type, const std::string& body) { return be32(8 + body.size()) + type + body; }
inline std::string box64(const std::string& type, const std::string& body) {
  return be32(1) + type + be64(16 + body.size()) + body;
}
inline std::string mvhd0(uint32_t timescale, uint32_t duration) {
  return box("mvhd", std::string("\0\0\0\0", 4) + be32(0) + be32(0) + be32(timescale) + be32(duration) +
                         std::string(80, '\0'));
}
inline std::string mvhd1(uint32_t timescale, uint64_t duration) {
  return box("mvhd", std::string("\1\0\0\0", 4) + be64(0) + be64(0) + be32(timescale) + be64(duration));
}
inline std::string ftyp_box() { return box("ftyp", std::string("isom\0\0\2\0isomiso2mp41", 20)); }

}  // namespace testsupport::mp4
