// The takes in the output folder as the main page works with them: the recent ones
// with what is known about each, a take's zoom and spotlight segments in video time,
// and deleting a take with its side files to the trash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace recording {

struct TakeInfo {
  std::string path;
  std::string name;
  uint64_t modified_ms = 0;
  uint64_t duration_ms = 0;
  bool has_track = false;
  bool has_edited = false;
  bool has_loose_audio = false;
};
void to_json(core::json::Json& j, const TakeInfo& t);

// [start, end, x, y] in video milliseconds.
struct ShiftedSegment {
  int64_t start = 0;
  int64_t end = 0;
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const ShiftedSegment&, const ShiftedSegment&) = default;
};

struct TrackMeta {
  std::vector<ShiftedSegment> zooms;
  std::vector<std::pair<int64_t, int64_t>> holos;
  uint32_t monitor_w = 0;
  uint32_t monitor_h = 0;
  uint32_t start_offset_ms = 0;
  // What the page must know of one take that is not a row of the list (a recovered or
  // outside video, or the take about to be deleted after an export): the same rules as
  // TakeInfo's.
  bool has_track = false;
  bool has_loose_audio = false;
};
void to_json(core::json::Json& j, const TrackMeta& m);

// A take's file name: "OndaraRec " first, ".mp4" last, and neither an exported copy nor
// an export under way.
bool is_take_name(std::string_view name);

// Newest first, at most 12. Never fails.
std::vector<TakeInfo> list_takes(const std::string& dir);
// Never fails: a missing or broken track file gives the empty meta.
TrackMeta track_meta(const std::string& video);
// Moves the take and its side files to the trash; only this program's takes.
core::Result<void> delete_video(const std::string& video);

struct TrackSegment {
  uint32_t start = 0;
  uint32_t end = 0;
  int32_t x = 0;
  int32_t y = 0;
};
// Tracker time to video time; segments that end by the offset are dropped.
std::vector<ShiftedSegment> shift_track_segments(const std::vector<TrackSegment>& segs, uint32_t offset);
std::vector<std::pair<int64_t, int64_t>> holos_to_pairs(const std::vector<ShiftedSegment>& segs);

}  // namespace recording
