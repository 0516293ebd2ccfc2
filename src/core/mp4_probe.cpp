#include "core/mp4_probe.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace core {

namespace {

uint64_t be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

namespace {

// A file with its length and its moov box, read from the box's content on.
struct AtMoov {
  std::unique_ptr<SharedReadFile> f;
  std::optional<uint64_t> len;
  std::optional<Mp4Box> moov;
};

std::optional<AtMoov> open_at_moov(const std::filesystem::path& path) {
  AtMoov a;
  a.f = open_shared_read(path);
  if (!a.f) return std::nullopt;
  a.len = a.f->length();
  if (!a.len || !a.f->seek(0)) return std::nullopt;
  a.moov = find_mp4_box(*a.f, *a.len, {'m', 'o', 'o', 'v'});
  if (!a.moov || !a.f->seek(a.moov->content_start)) return std::nullopt;
  return a;
}

}  // namespace

std::optional<Mp4Box> find_mp4_box(SharedReadFile& f, uint64_t range_end, const std::array<char, 4>& type) {
  return walk_mp4_boxes(f, range_end, [&](const uint8_t* t, uint64_t, uint64_t) {
    return std::memcmp(t, type.data(), 4) == 0;
  });
}

std::optional<Mp4Box> walk_mp4_boxes(SharedReadFile& f, uint64_t range_end,
                                     const std::function<bool(const uint8_t* type, uint64_t content, uint64_t end)>& stop) {
  auto start = f.position();
  if (!start) return std::nullopt;
  uint64_t p = *start;
  for (uint32_t visited = 0; p <= range_end && range_end - p >= 8; ++visited) {
    if (visited == kMaxMp4Boxes) return std::nullopt;
    uint8_t hdr[8];
    if (!f.seek(p) || !f.read_exact(hdr, 8)) return std::nullopt;
    uint64_t size = be(hdr, 4);
    uint64_t content = p + 8;
    if (size == 1) {
      uint8_t big[8];
      if (!f.read_exact(big, 8)) return std::nullopt;
      size = be(big, 8);
      content = p + 16;
    } else if (size == 0) {
      size = range_end - p;
    }
    if (size < 8) return std::nullopt;
    // A damaged size must never carry the walk past the largest offset (or backwards).
    if (size > std::numeric_limits<uint64_t>::max() - p) return std::nullopt;
    const uint64_t end = p + size;
    if (stop(hdr + 4, content, end)) return Mp4Box{content, end};
    p = end;
  }
  return std::nullopt;
}

std::optional<double> probe_mp4_duration(const std::filesystem::path& path) {
  auto opened = open_at_moov(path);
  if (!opened) return std::nullopt;
  auto& f = opened->f;
  auto& len = opened->len;
  auto& moov = opened->moov;
  auto mvhd = find_mp4_box(*f, moov->end, {'m', 'v', 'h', 'd'});
  if (!mvhd || !f->seek(mvhd->content_start)) return std::nullopt;
  uint8_t vf[4];
  if (!f->read_exact(vf, 4)) return std::nullopt;
  uint64_t timescale = 0, duration = 0;
  if (vf[0] == 1) {
    uint8_t b[28];
    if (!f->read_exact(b, 28)) return std::nullopt;
    timescale = be(b + 16, 4);
    duration = be(b + 20, 8);
  } else {
    uint8_t b[16];
    if (!f->read_exact(b, 16)) return std::nullopt;
    timescale = be(b + 8, 4);
    duration = be(b + 12, 4);
  }
  const double d = timescale == 0 ? 0.0 : double(duration) / double(timescale);
  if (!(d > 0 && d <= 172800.0)) return std::nullopt;
  // A file cut short (a copy or a disk that stopped) still carries the full length in
  // its header: the duration counts only when every box the file declares is in it.
  if (moov->end > *len || mvhd->end > moov->end || !f->seek(0)) return std::nullopt;
  uint64_t reached = 0;
  auto last = walk_mp4_boxes(*f, *len, [&](const uint8_t*, uint64_t, uint64_t end) {
    reached = end;
    return end >= *len;  // the last box reaches the end (or claims more than there is)
  });
  // Without a box reaching the end, the walk must have run out of whole headers there,
  // not given up or failed a read on the way.
  const bool whole = last ? last->end == *len : *len - std::min(reached, *len) < 8;
  if (!whole) return std::nullopt;
  return d;
}

std::optional<PictureSize> probe_mp4_picture_size(const std::filesystem::path& path) {
  auto opened = open_at_moov(path);
  if (!opened) return std::nullopt;
  auto& f = opened->f;
  auto& len = opened->len;
  auto& moov = opened->moov;
  std::optional<PictureSize> found;
  // tkhd: width and height, 16.16 fixed, 76 bytes into its content (88 in version 1).
  (void)walk_mp4_boxes(*f, std::min(moov->end, *len), [&](const uint8_t* type, uint64_t content, uint64_t end) {
    if (std::memcmp(type, "trak", 4) != 0 || !f->seek(content)) return false;
    auto tkhd = find_mp4_box(*f, std::min(end, *len), {'t', 'k', 'h', 'd'});
    uint8_t version = 0, b[8];
    if (!tkhd || !f->seek(tkhd->content_start) || !f->read_exact(&version, 1)) return false;
    const uint64_t at = tkhd->content_start + (version == 1 ? 88 : 76);
    if (at + 8 <= tkhd->end && f->seek(at) && f->read_exact(b, 8)) {
      const uint32_t w = uint32_t(be(b, 4) >> 16), h = uint32_t(be(b + 4, 4) >> 16);
      if (w > 0 && h > 0) found = PictureSize{w, h};
    }
    return found.has_value();  // the walk seeks each next box itself
  });
  return found;
}

}  // namespace core
