#include "core/mp4_probe.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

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

namespace {

// A box's content read into memory, at most `limit` bytes of it.
std::optional<std::vector<uint8_t>> read_content(SharedReadFile& f, const Mp4Box& b, uint64_t limit) {
  if (b.end < b.content_start || b.end - b.content_start > limit || !f.seek(b.content_start)) return std::nullopt;
  std::vector<uint8_t> out(size_t(b.end - b.content_start));
  if (!out.empty() && !f.read_exact(out.data(), out.size())) return std::nullopt;
  return out;
}

// The child box of that type directly inside `parent`.
std::optional<Mp4Box> child(SharedReadFile& f, const Mp4Box& parent, uint64_t file_len, const std::array<char, 4>& type) {
  if (!f.seek(parent.content_start)) return std::nullopt;
  auto b = find_mp4_box(f, std::min(parent.end, file_len), type);
  if (!b || b->end > std::min(parent.end, file_len)) return std::nullopt;
  return b;
}

std::optional<Mp4Box> path_of(SharedReadFile& f, Mp4Box at, uint64_t file_len,
                              std::initializer_list<std::array<char, 4>> types) {
  for (const auto& t : types) {
    auto next = child(f, at, file_len, t);
    if (!next) return std::nullopt;
    at = *next;
  }
  return at;
}

struct TrackFacts {
  bool video = false;
  std::optional<double> seconds;
};

// mdhd: version, flags, then (version 1) 64-bit times, 32-bit timescale, 64-bit duration or
// (else) 32-bit fields. stsz: version, flags, sample size, sample count. stts: version,
// flags, entry count, then (count, delta) pairs.
std::optional<TrackFacts> track_facts(SharedReadFile& f, const Mp4Box& trak, uint64_t len) {
  auto mdia = child(f, trak, len, {'m', 'd', 'i', 'a'});
  if (!mdia) return std::nullopt;
  auto hdlr = child(f, *mdia, len, {'h', 'd', 'l', 'r'});
  auto hdlr_bytes = hdlr ? read_content(f, *hdlr, 4096) : std::nullopt;
  if (!hdlr_bytes || hdlr_bytes->size() < 12) return std::nullopt;
  TrackFacts facts;
  facts.video = std::memcmp(hdlr_bytes->data() + 8, "vide", 4) == 0;
  if (!facts.video) return facts;

  auto mdhd = child(f, *mdia, len, {'m', 'd', 'h', 'd'});
  auto mdhd_bytes = mdhd ? read_content(f, *mdhd, 4096) : std::nullopt;
  if (!mdhd_bytes || mdhd_bytes->empty()) return std::nullopt;
  const size_t ts_at = (*mdhd_bytes)[0] == 1 ? 20 : 12;
  if (mdhd_bytes->size() < ts_at + 4) return std::nullopt;
  const uint64_t timescale = be(mdhd_bytes->data() + ts_at, 4);

  auto stbl = path_of(f, *mdia, len, {{'m', 'i', 'n', 'f'}, {'s', 't', 'b', 'l'}});
  if (!stbl) return std::nullopt;
  auto stsz = child(f, *stbl, len, {'s', 't', 's', 'z'});
  uint8_t sz[12];
  if (!stsz || stsz->end - stsz->content_start < 12 || !f.seek(stsz->content_start) || !f.read_exact(sz, 12))
    return std::nullopt;
  uint64_t samples_left = be(sz + 8, 4);
  auto stts = child(f, *stbl, len, {'s', 't', 't', 's'});
  uint8_t head[8];
  if (!stts || stts->end - stts->content_start < 8 || !f.seek(stts->content_start) || !f.read_exact(head, 8))
    return std::nullopt;
  // The entries are read in chunks: a long variable-rate take has one per frame.
  const uint64_t entries = std::min<uint64_t>(be(head + 4, 4), (stts->end - stts->content_start - 8) / 8);
  double units = 0;  // a crafted table could overflow any integer sum
  std::vector<uint8_t> chunk;
  for (uint64_t done = 0; done < entries && samples_left > 0;) {
    const uint64_t n = std::min<uint64_t>(entries - done, 4096);
    chunk.resize(size_t(n * 8));
    if (!f.read_exact(chunk.data(), chunk.size())) return std::nullopt;
    for (uint64_t i = 0; i < n && samples_left > 0; ++i) {
      const uint64_t count = std::min(be(chunk.data() + i * 8, 4), samples_left);
      units += double(count) * double(be(chunk.data() + i * 8 + 4, 4));
      samples_left -= count;
    }
    done += n;
  }
  if (timescale > 0 && units > 0) facts.seconds = double(units) / double(timescale);
  return facts;
}

}  // namespace

std::optional<Mp4Tracks> probe_mp4_tracks(const std::filesystem::path& path) {
  auto opened = open_at_moov(path);
  if (!opened) return std::nullopt;
  auto& f = *opened->f;
  const uint64_t len = *opened->len;
  const uint64_t moov_end = std::min(opened->moov->end, len);
  Mp4Tracks out;
  bool unreadable = false;
  uint64_t next = opened->moov->content_start;
  // Each track is read with seeks of its own; the walk resumes after it.
  for (uint32_t visited = 0; visited < kMaxMp4Boxes && !unreadable; ++visited) {
    if (!f.seek(next)) return std::nullopt;
    std::optional<Mp4Box> trak = find_mp4_box(f, moov_end, {'t', 'r', 'a', 'k'});
    if (!trak) break;
    if (trak->end > moov_end) return std::nullopt;
    auto facts = track_facts(f, *trak, len);
    if (!facts) unreadable = true;
    else if (facts->video && !out.has_video) out.has_video = true, out.video_seconds = facts->seconds;
    next = trak->end;
  }
  if (unreadable) return std::nullopt;
  return out;
}

}  // namespace core
