/*
 * Converts a take's track between memory and its compact JSON file, and decides where that file
 * sits on disk. Writing runs from a TrackCapture through write_track_file, which drops tracks not
 * worth keeping, shifts positions to the captured area, serializes, and replaces the target
 * through a temporary file. Reading goes through the read_json functions, which the streaming
 * loader also uses for its elements. The byte layout the serializer produces is a contract with
 * track_is_drawn, which looks at both ends of the file. The path functions come in pairs: the read
 * side looks for an existing entry, the write side creates the hidden folder.
 */
#include "recording/track_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "core/hidden_folder.h"
#include "recording/take_files.h"

namespace recording {

using core::Err;
using core::Result;
using core::json::RecordReader;
namespace json = core::json;
namespace fs = std::filesystem;

namespace {

// Track elements are always arrays of a fixed length, never objects.
Result<void> check_tuple(const Json& v, size_t n, const char* name) {
  // Has to pass before an element is indexed, because operator[] on a const JSON array does not
  // check its range.
  if (!v.is_array())
    return Err(json::invalid_type(v, std::string("tuple struct ") + name));
  if (v.size() != n)
    return Err(json::invalid_length(v.size(), "tuple struct " + std::string(name) + " with " +
                                                  std::to_string(n) + " elements"));
  return {};
}

// Assigns the slot only when the value reads as T; on failure the slot keeps its earlier value and
// the error goes to the caller.
template <class T>
Result<void> take(const Json& v, T& slot) {
  auto r = json::read<T>(v);
  if (!r) return Err(r.error());
  slot = std::move(*r);
  return {};
}

// Runs the element readers in order; the first failure wins.
template <class... Steps>
Result<void> all(Steps&&... steps) {
  // Starts as success. Once a step has failed, run returns before calling the later ones, so a
  // length check placed first shields the indexing steps behind it.
  Result<void> out;
  auto run = [&](auto&& step) {
    if (!out) return;
    out = step();
  };
  (run(steps), ...);
  return out;
}

// A bare file name has an empty parent path; "." stands for it, so that side files land in the
// current folder.
fs::path folder_of(const std::string& take) {
  fs::path parent = core::u8path(take).parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

// The array [120, 40, 60] gives t 120, x 40, y 60. The length must match exactly, so an extra
// element fails the read just as a lacking one does.
Result<TrackSample> TrackSample::read_json(const Json& v) {
  TrackSample s;
  auto r = all([&] { return check_tuple(v, 3, "TrackSample"); }, [&] { return take(v[0], s.t); },
               [&] { return take(v[1], s.x); }, [&] { return take(v[2], s.y); });
  if (!r) return Err(r.error());
  return s;
}

Result<TrackClick> TrackClick::read_json(const Json& v) {
  TrackClick c;
  auto r = all([&] { return check_tuple(v, 4, "TrackClick"); }, [&] { return take(v[0], c.t); },
               [&] { return take(v[1], c.x); }, [&] { return take(v[2], c.y); },
               [&] { return take(v[3], c.button); });
  if (!r) return Err(r.error());
  return c;
}

// Checks form only: [900, 400, 10, 10] reads without error here, and it is entry_is_sound, called
// by whoever gathers the list, that turns it away.
Result<TrackZoom> TrackZoom::read_json(const Json& v) {
  TrackZoom z;
  auto r = all([&] { return check_tuple(v, 4, "TrackZoom"); }, [&] { return take(v[0], z.start); },
               [&] { return take(v[1], z.end); }, [&] { return take(v[2], z.x); },
               [&] { return take(v[3], z.y); });
  if (!r) return Err(r.error());
  return z;
}

Result<TrackHolo> TrackHolo::read_json(const Json& v) {
  TrackHolo h;
  auto r = all([&] { return check_tuple(v, 2, "TrackHolo"); }, [&] { return take(v[0], h.start); },
               [&] { return take(v[1], h.end); });
  if (!r) return Err(r.error());
  return h;
}

namespace {

// A list of a track's elements whose damaged ones are left out (the streaming reader's
// rule, for the array form that is read as a tree).
template <class T>
struct SoundEntries {
  std::vector<T> items;
  static Result<SoundEntries> read_json(const Json& v) {
    // A value that is no array fails the whole read; leniency applies to the elements, not to the
    // list's own shape.
    if (!v.is_array()) return Err(json::invalid_type(v, "a sequence"));
    SoundEntries out;
    for (const auto& e : v) {
      auto r = T::read_json(e);
      // An element that fails to read and one that reads but is unsound are both skipped, and the
      // order of the remaining ones is kept.
      if (r && entry_is_sound(*r)) out.items.push_back(std::move(*r));
    }
    return out;
  }
};

}  // namespace

// Points have no rule beyond their form. The overload exists so that the templates gathering lists
// can make the same call for each element type.
bool entry_is_sound(const TrackSample&) { return true; }
bool entry_is_sound(const TrackClick&) { return true; }
// Equal times pass: a zoom from 500 to 500 is kept, one from 500 to 499 is not.
bool entry_is_sound(const TrackZoom& z) { return z.end >= z.start; }
bool entry_is_sound(const TrackHolo& h) { return h.end >= h.start; }

Result<TrackFileIn> TrackFileIn::read_json(const Json& v) {
  TrackFileIn t;
  // The lists are read through SoundEntries rather than straight into the record, so one damaged
  // element does not fail the track. When the streaming reader has already taken the elements out
  // of an object, these stay empty and it fills the record's lists afterwards.
  SoundEntries<TrackSample> samples;
  SoundEntries<TrackClick> clicks, ups;
  SoundEntries<TrackZoom> zooms;
  SoundEntries<TrackHolo> holos;
  auto r = RecordReader("TrackFileIn", 10)
               .optional("native", t.native)
               .optional("fps", t.fps)
               .optional("monitor", t.monitor)
               .optional("samples", samples)
               .optional("clicks", clicks)
               .optional("ups", ups)
               .optional("startOffsetMs", t.start_offset_ms)
               .optional("durationMs", t.duration_ms)
               .optional("zooms", zooms)
               .optional("holos", holos)
               .read(v);
  if (!r) return Err(r.error());
  t.samples = std::move(samples.items);
  t.clicks = std::move(clicks.items);
  t.ups = std::move(ups.items);
  t.zooms = std::move(zooms.items);
  t.holos = std::move(holos.items);
  return t;
}

Result<std::string> serialize_track_file(const TrackFileOut& t) {
  Json j = Json::object();
  // Must stay the first key: track_is_drawn recognises the file by its opening bytes, "native" and
  // its value.
  j["native"] = t.native;
  j["version"] = t.version;
  j["video"] = t.video;
  j["fps"] = t.fps;
  j["monitor"] = t.monitor;
  j["startOffsetMs"] = t.start_offset_ms;
  j["durationMs"] = t.duration_ms;
  Json samples = Json::array();
  for (const auto& s : t.samples) samples.push_back(Json::array({s.t, s.x, s.y}));
  j["samples"] = std::move(samples);
  // Presses and releases share one element form, [t, x, y, button].
  auto clicks = [](const std::vector<TrackClick>& list) {
    Json a = Json::array();
    for (const auto& c : list) a.push_back(Json::array({c.t, c.x, c.y, c.button}));
    return a;
  };
  j["clicks"] = clicks(t.clicks);
  j["ups"] = clicks(t.ups);
  Json zooms = Json::array();
  for (const auto& z : t.zooms) zooms.push_back(Json::array({z.start, z.end, z.x, z.y}));
  j["zooms"] = std::move(zooms);
  Json holos = Json::array();
  for (const auto& h : t.holos) holos.push_back(Json::array({h.start, h.end}));
  // Must stay the last key. Even an empty list then ends the file in "]}", the tail track_is_drawn
  // looks for.
  j["holos"] = std::move(holos);
  return json::dump(j);
}

bool track_is_drawn(const std::string& path) {
  constexpr std::string_view kNativeHead = "{\"native\":true";
  constexpr std::string_view kDrawnHead = "{\"native\":false,";
  // The writer's last field is the spotlight list.
  constexpr std::string_view kTail = "]}";
  // Both heads fit well within 64 bytes, and rfind with position 0 tests only whether the text
  // starts with them.
  auto head = core::read_file_head(core::u8path(path), 64);
  if (!head) return false;
  if (head->rfind(kNativeHead, 0) == 0) return false;
  if (head->rfind(kDrawnHead, 0) == 0) {
    // Opened at the end, so that tellg gives the size; -1 marks a file that did not open. The size
    // test requires room for head and tail without overlap, 16 + 2 bytes.
    std::ifstream in(core::u8path(path), std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    char tail[2] = {};
    if (size >= std::streamoff(kDrawnHead.size() + kTail.size()) && in.seekg(size - 2) && in.read(tail, 2) &&
        std::string_view(tail, 2) == kTail)
      return true;
  }
  // Any other form, or one cut short, is read whole.
  auto track = load_track_file(path);
  // A file that fails to load counts as not drawn.
  return track && !track->native;
}

std::string sidecar_file_name(const std::string& take) {
  return core::path_utf8(core::u8path(track_file_beside(take)).filename());
}

// For "clips/a.mp4" and ".json" this looks for "clips/.ondararec/a.json" and otherwise gives
// "clips/a.json", whether or not that one exists.
std::string hidden_side_path(const std::string& take, std::string_view ext) {
  const std::string name = core::path_utf8(core::u8path(take_stem(take)).filename()) + std::string(ext);
  fs::path preferred = folder_of(take) / ".ondararec" / core::u8path(name);
  std::error_code ec;
  // Any kind of entry counts: the test is only that its metadata can be read.
  auto st = fs::symlink_status(preferred, ec);
  if (!ec && st.type() != fs::file_type::not_found) return core::path_utf8(preferred);
  return take_stem(take) + std::string(ext);
}

std::string hidden_side_path_for_write(const std::string& take, std::string_view ext) {
  fs::path folder = folder_of(take) / ".ondararec";
  std::error_code ec;
  // Only the hidden folder itself: a take's folder that is gone is not made again.
  fs::create_directory(folder, ec);
  // create_directory reports no error for a folder that already exists, so repeated calls pass.
  // The second test catches a name that is not usable as a folder.
  if (ec || !fs::is_directory(folder, ec)) return take_stem(take) + std::string(ext);
  core::mark_folder_hidden(folder);
  const std::string name = core::path_utf8(core::u8path(take_stem(take)).filename()) + std::string(ext);
  return core::path_utf8(folder / core::u8path(name));
}

std::string sidecar_path(const std::string& take) { return hidden_side_path(take, ".json"); }

std::string sidecar_path_for_write(const std::string& take) { return hidden_side_path_for_write(take, ".json"); }

core::Result<void> write_side_file(const std::string& path, std::string_view bytes) {
  // The temporary file shares the target's folder, which keeps the rename within one file system.
  const std::string part = path + ".new";
  auto written = core::write_file(core::u8path(part), bytes);
  if (written) written = core::rename_replace(core::u8path(part), core::u8path(path));
  // Reached after a failed write as well as a failed rename, so the partial file is cleared in
  // both cases while the first error is returned.
  if (!written) core::remove_quietly(part);
  return written;
}

Result<bool> write_track_file(const std::string& take, uint32_t fps, const janelas::MonitorGeom& geom,
                              uint32_t start_offset_ms, std::optional<TrackCapture> data) {
  if (!data) return false;
  // Samples alone justify a file only for a non-native track. A native one needs a zoom or a
  // spotlight, and clicks by themselves do not count.
  bool keep = (!data->native && !data->samples.empty()) || !data->zooms.empty() || !data->holos.empty();
  if (!keep) return false;

  // Desktop points to captured-area pixels; 32-bit wrap-around is intended.
  auto shift_x = [&](int32_t v) { return int32_t(uint32_t(v) - uint32_t(geom.x)); };
  // With geom.y at 1080, a point at 1100 becomes 20; with geom.y at -1080, a point at -1060
  // becomes 20 too.
  auto shift_y = [&](int32_t v) { return int32_t(uint32_t(v) - uint32_t(geom.y)); };
  TrackFileOut out;
  out.native = data->native;
  // A file name can hold bytes that are not valid UTF-8, which JSON text cannot carry.
  out.video = core::sanitize_utf8(core::path_utf8(core::u8path(take).filename()));
  out.fps = fps;
  out.monitor = geom;
  out.start_offset_ms = start_offset_ms;
  out.duration_ms = data->duration_ms;
  out.samples = std::move(data->samples);
  out.clicks = std::move(data->clicks);
  out.ups = std::move(data->ups);
  out.zooms = std::move(data->zooms);
  out.holos = std::move(data->holos);
  for (auto& s : out.samples) s.x = shift_x(s.x), s.y = shift_y(s.y);
  for (auto& c : out.clicks) c.x = shift_x(c.x), c.y = shift_y(c.y);
  for (auto& c : out.ups) c.x = shift_x(c.x), c.y = shift_y(c.y);
  // Spotlights have times but no position, so they need no shift. Times stay in tracker
  // milliseconds throughout; the offset is stored beside them for readers to subtract.
  for (auto& z : out.zooms) z.x = shift_x(z.x), z.y = shift_y(z.y);

  auto bytes = serialize_track_file(out);
  if (!bytes) return Err(bytes.error());
  auto written = write_side_file(sidecar_path_for_write(take), *bytes);
  if (!written) return Err(written.error());
  return true;
}

}  // namespace recording
