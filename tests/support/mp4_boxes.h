// MP4 header boxes built byte by byte, for the probe's tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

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
// A track's media: its handler ("vide", "soun"), time scale and sample tables.
inline std::string hdlr(const char* kind) { return box("hdlr", be32(0) + be32(0) + kind + std::string(12, '\0')); }
inline std::string mdhd(uint32_t timescale) { return box("mdhd", be32(0) + be32(0) + be32(0) + be32(timescale) + be32(0)); }
inline std::string stsz(uint32_t samples) { return box("stsz", be32(0) + be32(0) + be32(samples)); }
// Runs of (sample count, sample duration).
inline std::string stts(std::initializer_list<std::pair<uint32_t, uint32_t>> runs) {
  std::string body = be32(0) + be32(uint32_t(runs.size()));
  for (auto [count, delta] : runs) body += be32(count) + be32(delta);
  return box("stts", body);
}
inline std::string trak(const char* kind, uint32_t timescale, const std::string& tables) {
  return box("trak", box("tkhd", std::string(84, '\0')) +
                         box("mdia", mdhd(timescale) + hdlr(kind) + box("minf", box("stbl", tables))));
}
inline std::string ftyp_box() { return box("ftyp", std::string("isom\0\0\2\0isomiso2mp41", 20)); }

// A fragmented file as our captures are: a moov whose video track (track 1, 15360 units
// a second, 512 a sample by its trex) has empty sample tables, under a movie header that
// claims `mvhd_ms`; then `fragments` moof/mdat pairs of `samples` samples each, with
// their decode times (tfdt) and per-sample sizes and durations (trun flags 0x301).
inline std::string fragmented_video(uint32_t mvhd_ms, uint32_t fragments, uint32_t samples) {
  const std::string tables = box("stsz", be32(0) + be32(0) + be32(0)) + box("stts", be32(0) + be32(0));
  const std::string trak =
      box("trak", box("tkhd", be32(0) + be32(0) + be32(0) + be32(1) + std::string(68, '\0')) +
                      box("mdia", box("mdhd", be32(0) + be32(0) + be32(0) + be32(15360) + be32(0)) +
                                      box("hdlr", be32(0) + be32(0) + "vide" + std::string(12, '\0')) +
                                      box("minf", box("stbl", tables))));
  const std::string trex = box("trex", be32(0) + be32(1) + be32(1) + be32(512) + be32(0) + be32(0));
  std::string out = ftyp_box() + box("moov", mvhd0(1000, mvhd_ms) + trak + box("mvex", trex));
  for (uint32_t i = 0; i < fragments; ++i) {
    std::string run = be32(0x301) + be32(samples) + be32(0);
    for (uint32_t k = 0; k < samples; ++k) run += be32(512) + be32(4);
    const std::string traf = box("tfhd", be32(0x20000) + be32(1)) +
                             box("tfdt", std::string("\1\0\0\0", 4) + be64(uint64_t(i) * samples * 512)) +
                             box("trun", run);
    out += box("moof", box("mfhd", be32(0) + be32(i + 1)) + box("traf", traf)) + box("mdat", std::string(samples * 4, 'm'));
  }
  return out;
}

}  // namespace testsupport::mp4
