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
  std::optional<uint32_t> id;  // tkhd's track_ID
  uint64_t timescale = 0;      // mdhd's
};

// tkhd: version, flags, then (version 1) 64-bit or (else) 32-bit creation and
// modification times, then the track_ID.
std::optional<uint32_t> track_id(SharedReadFile& f, const Mp4Box& trak, uint64_t len) {
  auto tkhd = child(f, trak, len, {'t', 'k', 'h', 'd'});
  auto bytes = tkhd ? read_content(f, *tkhd, 4096) : std::nullopt;
  if (!bytes || bytes->empty()) return std::nullopt;
  const size_t at = (*bytes)[0] == 1 ? 20 : 12;
  if (bytes->size() < at + 4) return std::nullopt;
  return uint32_t(be(bytes->data() + at, 4));
}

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
  facts.timescale = timescale;
  facts.id = track_id(f, trak, len);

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

// ---- the fragments of a fragmented file -------------------------------------------------
//
// A fragmented file (our own captures) has empty sample tables in its moov; its samples
// are told by the moof boxes that follow, each before its media: traf boxes, one a
// track, with a tfhd (track_ID and defaults), an optional tfdt (the fragment's decode
// time) and trun boxes (sample count, per-sample durations when flagged). A track's end
// is the latest fragment's decode time plus its samples' durations.

// The top-level boxes a walk of the fragments visits at most: two a fragment, a fifth of
// a second each, over two days and more. A crafted file of more boxes is not cross-checked.
constexpr uint64_t kMaxFragmentBoxes = uint64_t(1) << 22;
// A moof is read whole into memory: a few hundred bytes in real files.
constexpr uint64_t kMaxMoofBytes = uint64_t(1) << 20;

// Each whole box in b[at, end) in order: fn(type, content, box_end). False when a size is
// damaged (the boxes after it cannot be found).
template <class Fn>
bool each_box(const std::vector<uint8_t>& b, size_t at, size_t end, Fn&& fn) {
  while (end - at >= 8) {
    uint64_t size = be(b.data() + at, 4);
    size_t content = at + 8;
    if (size == 1) {
      if (end - at < 16) return false;
      size = be(b.data() + at + 8, 8);
      content = at + 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < content - at || size > end - at) return false;
    fn(b.data() + at + 4, content, at + size_t(size));
    at += size_t(size);
  }
  return true;
}

// The default sample duration of the track in moov/mvex/trex; 0 when none is given.
uint64_t trex_default_duration(SharedReadFile& f, const Mp4Box& moov, uint64_t len, uint32_t id) {
  auto mvex = child(f, moov, len, {'m', 'v', 'e', 'x'});
  auto bytes = mvex ? read_content(f, *mvex, kMaxMoofBytes) : std::nullopt;
  if (!bytes) return 0;
  uint64_t found = 0;
  // trex: version, flags, track_ID, sample description index, default sample duration.
  (void)each_box(*bytes, 0, bytes->size(), [&](const uint8_t* type, size_t content, size_t end) {
    if (std::memcmp(type, "trex", 4) != 0 || end - content < 16) return;
    if (be(bytes->data() + content + 4, 4) == id) found = be(bytes->data() + content + 12, 4);
  });
  return found;
}

// Follows one track through a moof's content: `running` is where its previous fragment
// ended (the decode time of a fragment without a tfdt); `end` the latest end seen.
// False when a box of the track cannot be read.
bool follow_moof(const std::vector<uint8_t>& b, uint32_t id, uint64_t trex_duration, double& running, double& end,
                 bool& any) {
  bool readable = true;
  const bool walked = each_box(b, 0, b.size(), [&](const uint8_t* type, size_t content, size_t traf_end) {
    if (!readable || std::memcmp(type, "traf", 4) != 0) return;
    // tfhd first: whose fragment this is, and its default duration.
    std::optional<uint64_t> default_duration;
    bool ours = false, seen_tfhd = false;
    std::optional<double> base;
    const bool inner = each_box(b, content, traf_end, [&](const uint8_t* t, size_t c, size_t e) {
      if (std::memcmp(t, "tfhd", 4) == 0 && !seen_tfhd) {
        seen_tfhd = true;
        if (e - c < 8) return void(readable = false);
        const uint32_t flags = uint32_t(be(b.data() + c + 1, 3));
        ours = be(b.data() + c + 4, 4) == id;
        size_t at = c + 8 + ((flags & 0x1) ? 8 : 0) + ((flags & 0x2) ? 4 : 0);
        if (flags & 0x8) {
          if (e < at + 4) return void(readable = false);
          default_duration = be(b.data() + at, 4);
        }
      } else if (std::memcmp(t, "tfdt", 4) == 0 && ours) {
        const size_t n = (e - c >= 4 && b[c] == 1) ? 8 : 4;
        if (e - c < 4 + n) return void(readable = false);
        base = double(be(b.data() + c + 4, int(n)));
      }
    });
    if (!inner || !seen_tfhd) readable = false;
    if (!readable || !ours) return;
    double at = base ? *base : running;
    const uint64_t fallback = default_duration ? *default_duration : trex_duration;
    (void)each_box(b, content, traf_end, [&](const uint8_t* t, size_t c, size_t e) {
      if (std::memcmp(t, "trun", 4) != 0 || !readable) return;
      if (e - c < 8) return void(readable = false);
      const uint32_t flags = uint32_t(be(b.data() + c + 1, 3));
      uint64_t count = be(b.data() + c + 4, 4);
      size_t first = c + 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
      if (first > e) return void(readable = false);
      const size_t per_sample = 4 * (((flags & 0x100) ? 1 : 0) + ((flags & 0x200) ? 1 : 0) +
                                     ((flags & 0x400) ? 1 : 0) + ((flags & 0x800) ? 1 : 0));
      // A run that claims more samples than its box holds counts those it holds.
      if (per_sample > 0) count = std::min<uint64_t>(count, (e - first) / per_sample);
      if (flags & 0x100) {
        for (uint64_t i = 0; i < count; ++i) at += double(be(b.data() + first + i * per_sample, 4));
      } else {
        at += double(count) * double(fallback);
      }
      any = any || count > 0;
    });
    if (!readable) return;
    running = at;
    end = std::max(end, at);
  });
  return walked && readable;
}

// The end of the track `id`'s fragments, in its media timescale's units; none when the
// file has no fragment of it or the walk cannot be trusted (a damaged box, too many).
std::optional<double> fragments_end(SharedReadFile& f, uint64_t len, uint32_t id, uint64_t trex_duration) {
  double running = 0, end = 0;
  bool any = false;
  std::vector<uint8_t> moof;
  uint64_t p = 0;
  for (uint64_t visited = 0; len - p >= 8; ++visited) {
    if (visited == kMaxFragmentBoxes) return std::nullopt;
    uint8_t hdr[16];
    if (!f.seek(p) || !f.read_exact(hdr, 8)) return std::nullopt;
    uint64_t size = be(hdr, 4), content = p + 8;
    if (size == 1) {
      if (len - p < 16 || !f.read_exact(hdr + 8, 8)) break;  // a header cut by the file's end
      size = be(hdr + 8, 8);
      content = p + 16;
    } else if (size == 0) {
      size = len - p;
    }
    if (size < content - p) return std::nullopt;
    // A box cut by the file's end (a capture that was stopped mid-write) ends the walk;
    // the fragments before it count.
    if (size > len - p) break;
    if (std::memcmp(hdr + 4, "moof", 4) == 0) {
      const uint64_t n = p + size - content;
      if (n > kMaxMoofBytes) return std::nullopt;
      moof.resize(size_t(n));
      if (!moof.empty() && !f.read_exact(moof.data(), moof.size())) return std::nullopt;
      if (!follow_moof(moof, id, trex_duration, running, end, any)) return std::nullopt;
    }
    p += size;  // the media is seeked over, never read
  }
  if (!any || !(end > 0)) return std::nullopt;
  return end;
}

}  // namespace

std::optional<Mp4Tracks> probe_mp4_tracks(const std::filesystem::path& path) {
  auto opened = open_at_moov(path);
  if (!opened) return std::nullopt;
  auto& f = *opened->f;
  const uint64_t len = *opened->len;
  const uint64_t moov_end = std::min(opened->moov->end, len);
  Mp4Tracks out;
  std::optional<TrackFacts> video;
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
    else if (facts->video && !video) video = facts;
    next = trak->end;
  }
  if (unreadable) return std::nullopt;
  if (!video) return out;
  out.has_video = true;
  out.video_seconds = video->seconds;
  // Empty sample tables: the samples are in the fragments, and so is the real length.
  if (!out.video_seconds && video->id && video->timescale > 0) {
    const uint64_t fallback = trex_default_duration(f, *opened->moov, len, *video->id);
    if (auto units = fragments_end(f, len, *video->id, fallback)) out.video_seconds = *units / double(video->timescale);
  }
  return out;
}

}  // namespace core
