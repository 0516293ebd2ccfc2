// The take's track file: cursor samples, button presses and releases, zoom and
// spotlight segments, and what is needed to put them on the video's time line. Written
// once when a take finishes, read by the take library and by the styled export.
//
// Times are tracker milliseconds (video time = tracker time - startOffsetMs); positions
// are pixels relative to the captured area's top-left corner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "janelas/records.h"

namespace recording {

using core::json::Json;

struct TrackSample {
  uint32_t t = 0;
  int32_t x = 0;
  int32_t y = 0;
  static core::Result<TrackSample> read_json(const Json& v);
  friend bool operator==(const TrackSample&, const TrackSample&) = default;
};

struct TrackClick {
  uint32_t t = 0;
  int32_t x = 0;
  int32_t y = 0;
  std::string button;  // "left", "right", "middle" when written; any text when read
  static core::Result<TrackClick> read_json(const Json& v);
  friend bool operator==(const TrackClick&, const TrackClick&) = default;
};

struct TrackZoom {
  uint32_t start = 0;
  uint32_t end = 0;
  int32_t x = 0;
  int32_t y = 0;
  static core::Result<TrackZoom> read_json(const Json& v);
  friend bool operator==(const TrackZoom&, const TrackZoom&) = default;
};

struct TrackHolo {
  uint32_t start = 0;
  uint32_t end = 0;
  static core::Result<TrackHolo> read_json(const Json& v);
  friend bool operator==(const TrackHolo&, const TrackHolo&) = default;
};

struct TrackFileOut {
  bool native = false;
  uint32_t version = 4;
  std::string video;
  uint32_t fps = 0;
  janelas::MonitorGeom monitor;
  uint32_t start_offset_ms = 0;
  uint32_t duration_ms = 0;
  std::vector<TrackSample> samples;
  std::vector<TrackClick> clicks;
  std::vector<TrackClick> ups;
  std::vector<TrackZoom> zooms;
  std::vector<TrackHolo> holos;
};

// Every field optional on reading; the defaults are the empty track.
struct TrackFileIn {
  bool native = false;
  uint32_t fps = 0;
  janelas::MonitorGeom monitor;
  std::vector<TrackSample> samples;
  std::vector<TrackClick> clicks;
  std::vector<TrackClick> ups;
  uint32_t start_offset_ms = 0;
  uint32_t duration_ms = 0;
  std::vector<TrackZoom> zooms;
  std::vector<TrackHolo> holos;

  static core::Result<TrackFileIn> read_json(const Json& v);
};

// Whether a read element can serve: a zoom or a spotlight must not end before it starts.
bool entry_is_sound(const TrackSample&);
bool entry_is_sound(const TrackClick&);
bool entry_is_sound(const TrackZoom&);
bool entry_is_sound(const TrackHolo&);

// The compact JSON form, keys in the order of TrackFileOut.
core::Result<std::string> serialize_track_file(const TrackFileOut& t);

// What a reader keeps: everything, or only the zoom and spotlight segments and the
// track's facts (the cursor points are read past, never held).
enum class TrackParts { all, segments };
// The five lists as the streaming reader gathers them; `dropped` counts the damaged
// elements left out.
struct TrackLists {
  std::vector<TrackSample> samples;
  std::vector<TrackClick> clicks, ups;
  std::vector<TrackZoom> zooms;
  std::vector<TrackHolo> holos;
  size_t dropped = 0;
};
// Reads a track's text. A damaged element of a list (a negative or fractional time, a
// wrong length or type, a segment that ends before it starts) is left out alone; text
// that is no JSON or not shaped as a track fails the read.
core::Result<TrackFileIn> parse_track_file(std::string_view text, TrackParts parts = TrackParts::all);

// The largest track file a take of that many seconds can have written (125 cursor
// samples a second, the clicks and the marks, with room to spare); with the length
// unknown, that of the longest take the program handles.
inline constexpr double kLongestTakeSeconds = 172800;
inline constexpr uint64_t kTrackBytesBase = uint64_t(1) << 20;
inline constexpr uint64_t kTrackBytesPerSecond = 8192;
uint64_t track_bytes_for(std::optional<double> take_seconds);
// A take's length in seconds: its movie header's, or, where that holds none (a take that
// is one fragmented segment, as a full disk leaves it), its video fragments'.
std::optional<double> take_length_seconds(const std::string& take);
inline const uint64_t kMaxTrackFileBytes = track_bytes_for(std::nullopt);
// Streams the file at `path` through the reader above, never holding its text or tree;
// a file larger than `limit`, missing or not plain fails.
core::Result<TrackFileIn> load_track_file(const std::string& path, uint64_t limit = kMaxTrackFileBytes,
                                          TrackParts parts = TrackParts::all);

// Whether the track file at `path` is one to redraw: a drawn-cursor track that reads.
// A file in the writer's form (its `native` field first, its spotlight list last) is
// told from its first and last bytes, so a long take's track is not read to list it;
// any other form (an older or a hand-made file, or one cut short) is read whole.
bool track_is_drawn(const std::string& path);

// The take's file name with ".mp4" replaced by ".json" (or ".json" appended).
std::string sidecar_file_name(const std::string& take);
// The read-side path: ".ondararec/<name>" beside the take when that entry exists, else
// "<stem>.json" beside the take.
std::string sidecar_path(const std::string& take);
// Creates the hidden folder when needed and gives the path to write; the path beside
// the take when the folder cannot be made.
std::string sidecar_path_for_write(const std::string& take);
// The same two rules for another file of the take in the hidden folder, named by the
// take's stem and `ext`.
std::string hidden_side_path(const std::string& take, std::string_view ext);
std::string hidden_side_path_for_write(const std::string& take, std::string_view ext);

// What the tracker hands over at the end of a take, positions still in desktop pixels.
struct TrackCapture {
  bool native = false;
  uint32_t duration_ms = 0;
  std::vector<TrackSample> samples;
  std::vector<TrackClick> clicks;
  std::vector<TrackClick> ups;
  std::vector<TrackZoom> zooms;
  std::vector<TrackHolo> holos;
};

// Keeps a track within its video of `video_ms`: no cursor point after the picture's end,
// segments ended there, and the duration that of the picture (in tracker time).
void bound_track_to_video(TrackCapture& data, uint32_t start_offset_ms, uint64_t video_ms);

// Writes the take's track file when there is something to redraw or to mark: true when
// written, false when there was nothing to keep, the system's reason when it could not
// be written (a full disk). A file that could not be written whole is never left.
core::Result<bool> write_track_file(const std::string& take, uint32_t fps, const janelas::MonitorGeom& geom,
                                    uint32_t start_offset_ms, std::optional<TrackCapture> data);

// Writes a small side file of a take whole or not at all: through a file beside it that
// replaces it once complete, so a full disk leaves neither an empty nor a cut file.
core::Result<void> write_side_file(const std::string& path, std::string_view bytes);

}  // namespace recording
