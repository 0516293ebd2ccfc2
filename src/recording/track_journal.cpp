/*
 * Turns the journal of a take that was cut off into an ordinary track file.
 * rebuild_track_from_journal finds and reads the journal, parse_journal replays its lines into a
 * TrackCapture, and the result is trimmed to the video and handed to write_track_file. Replay is
 * cumulative for points and closed segments, while the latest open-segment and time lines replace
 * earlier ones. The journal is deleted only after the write step succeeds, so a failed recovery
 * can be tried again.
 */
#include "recording/track_journal.h"

#include <algorithm>
#include <limits>

#include "core/files.h"
#include "core/json.h"
#include "recording/journal_file.h"

namespace recording {

namespace json = core::json;

std::string journal_path(const std::string& take) { return hidden_side_path(take, ".journal"); }

std::string journal_path_for_write(const std::string& take) { return hidden_side_path_for_write(take, ".journal"); }

// The three keys are the ones parse_journal requires, and the line end matters because an
// unterminated line is ignored there.
std::string journal_header_line(const JournalHeader& h) {
  Json j = Json::object();
  j["native"] = h.native;
  j["fps"] = h.fps;
  j["monitor"] = h.geom;
  return json::dump(j) + "\n";
}

namespace {

// Leaves `out` alone on failure. Callers test the array's length first, so the index is within
// range.
template <class T>
bool get(const Json& a, size_t i, T& out) {
  auto r = json::read<T>(a[i]);
  if (!r) return false;
  out = *r;
  return true;
}

// Keeps an end after its start even when the last time lags: start 5000 with time 4800 gives 5001.
// The sum is done in 64 bits and capped, so a start at the 32-bit maximum does not wrap to 0.
uint32_t segment_end(uint32_t start, uint32_t t) {
  return uint32_t(std::min<uint64_t>(std::max<uint64_t>(t, uint64_t(start) + 1), std::numeric_limits<uint32_t>::max()));
}

// One entry line into `t`; false for a line that does not read.
bool take_line(const Json& a, JournalTrack& t, int64_t open[4], uint32_t& last_time) {
  if (!a.is_array() || a.empty() || !a[0].is_string()) return false;
  const std::string kind = a[0].get<std::string>();
  // The length includes the kind itself, so a sample with three values has n equal to 4.
  const size_t n = a.size();
  auto& d = t.data;
  if (kind == "s" && n == 4) {
    TrackSample s;
    if (!get(a, 1, s.t) || !get(a, 2, s.x) || !get(a, 3, s.y)) return false;
    d.samples.push_back(s);
  } else if ((kind == "c" || kind == "u") && n == 5) {
    TrackClick c;
    if (!get(a, 1, c.t) || !get(a, 2, c.x) || !get(a, 3, c.y) || !get(a, 4, c.button)) return false;
    (kind == "c" ? d.clicks : d.ups).push_back(std::move(c));
  } else if (kind == "z" && n == 5) {
    TrackZoom z;
    if (!get(a, 1, z.start) || !get(a, 2, z.end) || !get(a, 3, z.x) || !get(a, 4, z.y)) return false;
    d.zooms.push_back(z);
  } else if (kind == "h" && n == 3) {
    TrackHolo h;
    if (!get(a, 1, h.start) || !get(a, 2, h.end)) return false;
    d.holos.push_back(h);
  } else if (kind == "o" && n == 5) {
    // Read into a local array first: a line that fails halfway leaves the previous open state
    // whole.
    int64_t v[4];
    for (size_t i = 0; i < 4; ++i)
      if (!get(a, i + 1, v[i])) return false;
    std::copy(v, v + 4, open);
  } else if (kind == "t" && n == 3) {
    uint32_t time = 0, offset = 0;
    if (!get(a, 1, time) || !get(a, 2, offset)) return false;
    // Later time lines win, so the final one sets both the track's duration and its start offset.
    last_time = time;
    t.start_offset_ms = offset;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::optional<JournalTrack> parse_journal(std::string_view text) {
  JournalTrack t;
  int64_t open[4] = {-1, 0, 0, -1};  // zoom start, x, y, spotlight start
  uint32_t last_time = 0;
  bool have_header = false;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // A last line without its line end was being written when the take was cut off.
    if (nl == std::string_view::npos) break;
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    auto j = json::parse(line);
    // Text that is not JSON is passed over even before the header, but the first line that does
    // parse has to be the header object.
    if (!j) continue;
    if (!have_header) {
      if (!j->is_object()) return std::nullopt;
      auto r = json::RecordReader("JournalHeader", 3)
                   .field("native", t.header.native)
                   .field("fps", t.header.fps)
                   .field("monitor", t.header.geom)
                   .read(*j);
      if (!r) return std::nullopt;
      have_header = true;
      continue;
    }
    (void)take_line(*j, t, open, last_time);
  }
  if (!have_header) return std::nullopt;
  auto& d = t.data;
  d.native = t.header.native;
  // Stays 0 when no time line was read.
  d.duration_ms = last_time;
  // An open segment that was closed after the last "o" line is already in its list.
  if (open[0] >= 0 && open[0] <= std::numeric_limits<uint32_t>::max()) {
    // With an open start of 5000 and a last time of 7250, the zoom becomes 5000 to 7250. If a
    // closed zoom starting at 5000 is already listed, that one stands, with its real end.
    const uint32_t start = uint32_t(open[0]);
    if (std::none_of(d.zooms.begin(), d.zooms.end(), [&](const TrackZoom& z) { return z.start == start; }))
      d.zooms.push_back({start, segment_end(start, last_time), int32_t(open[1]), int32_t(open[2])});
  }
  // The spotlight follows the same rule, with its own start and no position.
  if (open[3] >= 0 && open[3] <= std::numeric_limits<uint32_t>::max()) {
    const uint32_t start = uint32_t(open[3]);
    if (std::none_of(d.holos.begin(), d.holos.end(), [&](const TrackHolo& h) { return h.start == start; }))
      d.holos.push_back({start, segment_end(start, last_time)});
  }
  return t;
}

std::optional<uint32_t> rebuild_track_from_journal(const std::string& take, const std::string& output) {
  const std::string path = journal_path(take);
  if (!core::exists_quietly(path) || journal_in_use(path)) return std::nullopt;
  auto text = core::read_file(core::u8path(path), kMaxJournalBytes);
  if (!text) return std::nullopt;
  auto track = parse_journal(*text);
  if (!track) return std::nullopt;
  // Trimming works in tracker time: an offset of 300 and a picture of 10 seconds keep points up to
  // 10300. When the video's length cannot be read, the track stays as the journal gave it.
  const uint32_t offset = track->start_offset_ms;
  // The journal may run on past the picture (the cursor was still followed while the
  // disk refused the video) or end before its last time line was written.
  if (auto length = take_length_seconds(output)) bound_track_to_video(track->data, offset, uint64_t(*length * 1000.0));
  // Only an error counts as failure here. A track with nothing worth keeping returns a successful
  // false, so its journal is deleted as well and the offset is still given.
  if (!write_track_file(output, track->header.fps, track->header.geom, offset, std::move(track->data)))
    return std::nullopt;
  core::remove_quietly(path);
  return offset;
}

}  // namespace recording
