/*
 * Turns a take's segment files into one MP4 by running ffmpeg with stream copy, either end to end
 * or placed on the take's clock. Both joins follow one path: pick the usable segments by walking
 * their MP4 boxes, cut half-written tails, write a temporary list where one is needed, run ffmpeg
 * under a time limit, then test the output. Segments that went into the join are deleted only
 * after the output passes that test. The clock join falls back to the plain one, which itself
 * falls back to moving one segment into place. Neither join returns an error, so the output file
 * is the only sign of success.
 */
#include "recording/segment_join.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/files.h"
#include "core/mp4_probe.h"
#include "core/os_error.h"
#include "core/process.h"
#include "recording/ffmpeg_encoder.h"
#include "recording/take_files.h"

namespace recording {

namespace fs = std::filesystem;

namespace {

// Reads n bytes, at most 8, as a big-endian number, the byte order of MP4 box sizes: 00 00 01 00
// gives 256.
uint64_t be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Every join writes its own list, so a finish and a recovery can join at the same time.
std::atomic<uint64_t> g_list_seq{0};

// Removes the list file on every way out of a join, so it must outlive the ffmpeg run that reads
// it. Pass it by reference: a copy would delete the file when it goes.
struct JoinList {
  fs::path path;
  ~JoinList() {
    if (!path.empty()) core::remove_quietly(path);
  }
};

bool write_list_text(JoinList& list, const std::string& text);

// One path that cannot be written drops the whole list, since leaving out just that segment would
// make a gap in the take unnoticed.
bool write_join_list(JoinList& list, const std::vector<std::string>& segments) {
  std::string text;
  for (size_t i = 0; i < segments.size(); ++i) {
    auto line = concat_list_line(core::path_utf8(fs::absolute(core::u8path(segments[i]))));
    if (!line) return false;
    if (i) text += '\n';
    text += *line;
  }
  return write_list_text(list, text);
}

std::optional<std::string> absolute_list_line(const std::string& path) {
  return concat_list_line(core::path_utf8(fs::absolute(core::u8path(path))));
}

// The counter is unique only within this process, so a name already taken moves on to the next
// number, while any other error gives up. The path is stored only after the file was created here,
// which keeps JoinList from deleting a file it does not own.
bool write_list_text(JoinList& list, const std::string& text) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    fs::path p = core::temp_dir() / ("ondararec_concat_" + std::to_string(g_list_seq.fetch_add(1)) + ".txt");
    auto r = core::create_exclusive(p, text);
    if (r.ok) {
      list.path = p;
      return true;
    }
    if (!core::is_already_exists(r.error.code)) return false;
  }
  return false;
}

uint64_t total_size(const std::vector<std::string>& files) {
  uint64_t n = 0;
  for (const auto& f : files)
    if (auto len = core::file_size(core::u8path(f))) n += *len;
  return n;
}

}  // namespace

bool mp4_is_complete(const fs::path& p) {
  auto f = core::open_shared_read(p);
  if (!f) return false;
  auto len = f->length();
  if (!len) return false;
  uint64_t pos = 0;
  for (uint32_t visited = 0;; ++visited) {
    // The length test comes first because *len - 8 would wrap on a shorter file. Getting here
    // means the walk met no moof, so the movie header's duration decides.
    if (*len < 8 || pos > *len - 8) return core::probe_mp4_duration(p).has_value();
    if (visited == core::kMaxMp4Boxes) return false;
    uint8_t hdr[8];
    if (!f->seek(pos) || !f->read_exact(hdr, 8)) return false;
    uint64_t size = be(hdr, 4);
    // A size of 1 means the real size is in the 8 bytes after the header, and 0 means the box runs
    // to the end of the file.
    if (size == 1) {
      uint8_t big[8];
      if (!f->read_exact(big, 8)) return false;
      size = be(big, 8);
    } else if (size == 0) {
      size = *len - pos;
    }
    if (size < 8) return false;
    if (std::memcmp(hdr + 4, "moof", 4) == 0) return true;
    // A crafted size must neither wrap the offset nor send the walk backwards.
    if (size > std::numeric_limits<uint64_t>::max() - pos) return false;
    pos += size;
  }
}

// keep is the end of the last box at which no fragment was open. With a header up to 1000, moof to
// 1100, mdat to 5000, moof to 5100 and an mdat claiming 4000 bytes in a file of 7000, keep stops
// at 5000 and the file is cut there.
void trim_partial_fragment(const fs::path& p) {
  uint64_t keep = 0, len = 0;
  bool cut = false;
  {
    // The handle lives only in this block, so it is closed before the file is resized.
    auto f = core::open_shared_read(p);
    if (!f) return;
    auto l = f->length();
    if (!l) return;
    len = *l;
    uint64_t pos = 0;
    bool whole_fragment = false, open_fragment = false;
    for (uint32_t visited = 0; pos < len; ++visited) {
      if (visited == core::kMaxMp4Boxes) return;
      uint8_t hdr[8];
      uint64_t size = 0;
      if (len - pos < 8 || !f->seek(pos) || !f->read_exact(hdr, 8)) {
        cut = true;
        break;
      }
      size = be(hdr, 4);
      if (size == 1) {
        uint8_t big[8];
        if (!f->read_exact(big, 8)) {
          cut = true;
          break;
        }
        size = be(big, 8);
      } else if (size == 0) {
        size = len - pos;
      }
      if (size < 8) return;  // not a box walk we understand: leave the file alone
      if (size > len - pos) {
        cut = true;
        break;
      }
      const bool moof = std::memcmp(hdr + 4, "moof", 4) == 0;
      const bool mdat = std::memcmp(hdr + 4, "mdat", 4) == 0;
      if (moof) open_fragment = true;
      pos += size;
      // A fragment is whole once its media data is; everything else, once it is there.
      if (!moof && !(mdat && !open_fragment)) {
        if (mdat && open_fragment) open_fragment = false, whole_fragment = true;
        if (!open_fragment) keep = pos;
      }
    }
    // A plain MP4 has no moof and always leaves here, so it is never shortened.
    if (!whole_fragment) return;  // nothing to cut back to
    if (!cut && keep < len) cut = true;  // a fragment's header without its media data
  }
  if (!cut || keep == 0 || keep >= len) return;
  std::error_code ec;
  fs::resize_file(p, keep, ec);
}

std::optional<std::string> free_take_path(const std::string& take, const std::string& label) {
  if (!core::exists_quietly(take)) return take;
  const std::string stem = take_stem(take);
  if (!label.empty() && !core::exists_quietly(stem + " (" + label + ").mp4")) return stem + " (" + label + ").mp4";
  for (int n = 2; n <= 1000; ++n) {
    std::string candidate = stem + " (" + (label.empty() ? "" : label + " ") + std::to_string(n) + ").mp4";
    if (!core::exists_quietly(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> complete_segments(const std::vector<std::string>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments)
    if (mp4_is_complete(core::u8path(s))) out.push_back(s);
  return out;
}

std::optional<std::string> concat_list_line(const std::string& path, PathStyle style) {
  if (path.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  std::string line = "file '";
  // A quote cannot be escaped inside single quotes, so it closes the string, adds an escaped quote
  // and reopens it: it's becomes 'it'\''s'.
  for (char c : path) {
    if (c == '\\' && style == PathStyle::windows) line += '/';  // a separator only there
    else if (c == '\'') line += "'\\''";
    else line += c;
  }
  line += '\'';
  return line;
}

void concat_segments(const std::vector<std::string>& segments, const std::string& output, bool faststart,
                     Unusable unusable) {
  // Judged once, before trimming, and used for the rest of the join, including what counts as
  // unusable.
  const auto complete = complete_segments(segments);
  for (const auto& s : complete) trim_partial_fragment(core::u8path(s));
  auto delete_unusable = [&] {
    for (const auto& s : segments)
      if (std::find(complete.begin(), complete.end(), s) == complete.end()) core::remove_quietly(core::u8path(s));
  };
  // With delete_first this runs even when nothing is usable, so all segments go and no output
  // appears; with delete_once_joined they all stay.
  if (unusable == Unusable::delete_first) delete_unusable();
  if (complete.empty()) return;

  // Absolute paths: ffmpeg never reads them as an option or a protocol.
  const std::string out_abs = core::path_utf8(fs::absolute(core::u8path(output)));
  std::vector<std::string> args{"-y"};
  JoinList list;
  // A single segment needs no list, so it can be joined even when its path could not be written in
  // one.
  if (complete.size() == 1) {
    args.insert(args.end(), {"-i", core::path_utf8(fs::absolute(core::u8path(complete[0])))});
  } else {
    if (!write_join_list(list, complete)) return;
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", core::path_utf8(list.path)});
  }
  args.insert(args.end(), {"-c", "copy"});
  if (faststart) args.insert(args.end(), {"-movflags", "+faststart"});
  args.push_back(out_abs);

  core::SpawnOptions o;
  o.program = FFMPEG_PATH();
  o.args = std::move(args);
  const FfmpegRun run = run_ffmpeg_within(o, finish_step_limits(total_size(complete)));
  // A clean exit is not enough: the output must also be readable before its sources are deleted.
  if (run == FfmpegRun::succeeded && mp4_is_complete(core::u8path(output))) {
    for (const auto& s : complete) core::remove_quietly(core::u8path(s));
    delete_unusable();
    return;
  }
  core::remove_quietly(core::u8path(output));
  // A join that hung proves nothing about the segments: they stay as they are, for
  // recovery to join later.
  if (run == FfmpegRun::timed_out) return;
  // The largest usable segment becomes the take; on equal lengths the later one.
  const std::string* best = nullptr;
  uint64_t best_len = 0;
  // Sizes are taken after trimming. Only the chosen segment is moved; the other usable ones keep
  // their names on disk.
  for (const auto& s : complete) {
    auto len = core::file_size(core::u8path(s));
    uint64_t l = len ? *len : 0;
    if (!best || l >= best_len) best = &s, best_len = l;
  }
  (void)core::rename_replace(core::u8path(*best), core::u8path(output));
}

PicturePlan join_segments_on_clock(const std::vector<ClockSpan>& spans, const std::vector<PlacedSegment>& segments,
                                   Nanos frame, const std::string& output, bool faststart, Unusable unusable) {
  // Every path is kept, usable or not, because concat_segments sorts them out again itself.
  std::vector<std::string> all;
  std::vector<PlacedSegment> usable;
  for (const auto& s : segments) {
    all.push_back(s.path);
    if (mp4_is_complete(core::u8path(s.path))) usable.push_back(s);
  }
  PicturePlan plan = plan_picture(spans, usable, frame);
  auto plain_join = [&] { concat_segments(all, output, faststart, unusable); };
  if (plan.entries.empty()) {
    // Nothing of the picture lies in a span (or no span is known): the plain join keeps
    // every frame there is rather than none.
    plain_join();
    return plan;
  }
  for (const auto& s : usable) trim_partial_fragment(core::u8path(s.path));
  auto delete_unusable = [&] {
    for (const auto& s : segments)
      if (std::none_of(usable.begin(), usable.end(), [&](const PlacedSegment& u) { return u.path == s.path; }))
        core::remove_quietly(core::u8path(s.path));
  };
  if (unusable == Unusable::delete_first) delete_unusable();
  JoinList list;
  const auto script = concat_script(plan, absolute_list_line);
  // The plain join can still work here, for instance with one usable segment.
  if (!script || !write_list_text(list, *script)) {
    plain_join();
    return plan;
  }
  const std::string out_abs = core::path_utf8(fs::absolute(core::u8path(output)));
  std::vector<std::string> args{"-y", "-f", "concat", "-safe", "0", "-i", core::path_utf8(list.path), "-c", "copy",
                                // The last frame stays up to the take's end.
                                "-bsf:v", hold_last_frame_filter(plan.total)};
  if (faststart) args.insert(args.end(), {"-movflags", "+faststart"});
  args.push_back(out_abs);
  core::SpawnOptions o;
  o.program = FFMPEG_PATH();
  o.args = std::move(args);
  uint64_t bytes = 0;
  for (const auto& s : usable)
    if (auto len = core::file_size(core::u8path(s.path))) bytes += *len;
  const FfmpegRun run = run_ffmpeg_within(o, finish_step_limits(bytes));
  if (run == FfmpegRun::succeeded && mp4_is_complete(core::u8path(output))) {
    for (const auto& s : usable) core::remove_quietly(core::u8path(s.path));
    delete_unusable();
    return plan;
  }
  core::remove_quietly(core::u8path(output));
  // A join that hung proves nothing about the segments: they stay for recovery.
  if (run == FfmpegRun::timed_out) return plan;
  // Segments already deleted as unusable do no harm here, as a file that cannot be opened counts
  // as incomplete.
  plain_join();
  // The plan is returned here too, though the output, if there is one, was not joined by it.
  return plan;
}

}  // namespace recording
