#include "recording/take_library.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/device_path.h"
#include "core/files.h"
#include "core/mp4_probe.h"
#include "core/text.h"
#include "recording/audio_mix.h"
#include "recording/journal_file.h"
#include "recording/recovery.h"
#include "recording/take_claim.h"
#include "recording/take_files.h"
#include "recording/track_file.h"
#include "recording/track_journal.h"
#include "core/trash.h"

namespace recording {

namespace fs = std::filesystem;
using core::json::Json;

namespace {

constexpr size_t kMaxTakes = 12;
constexpr std::string_view kTakePrefix = "OndaraRec ";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

uint64_t unix_ms(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  return ms > 0 ? uint64_t(ms) : 0;
}

// A segment of a take still recording or cut off ("{stem}.partN.mp4") and a mix under
// way ("{take}.muxing.mp4") carry a take's name but are no finished take: the segments
// are the recovery's.
bool is_unfinished_take_file(const std::string& name) {
  return parse_segment_name(name).has_value() || ends_with(name, ".muxing.mp4");
}

}  // namespace

void to_json(Json& j, const TakeInfo& t) {
  j = Json::object();
  j["path"] = t.path;
  j["name"] = t.name;
  j["modifiedMs"] = t.modified_ms;
  j["durationMs"] = t.duration_ms;
  j["hasTrack"] = t.has_track;
  j["hasEdited"] = t.has_edited;
  j["hasLooseAudio"] = t.has_loose_audio;
}

void to_json(Json& j, const TrackMeta& m) {
  j = Json::object();
  Json zooms = Json::array();
  for (const auto& z : m.zooms) zooms.push_back(Json::array({z.start, z.end, z.x, z.y}));
  j["zooms"] = std::move(zooms);
  Json holos = Json::array();
  for (const auto& h : m.holos) holos.push_back(Json::array({h.first, h.second}));
  j["holos"] = std::move(holos);
  j["monitorW"] = m.monitor_w;
  j["monitorH"] = m.monitor_h;
  j["startOffsetMs"] = m.start_offset_ms;
  j["samples"] = Json::array();
  j["hasTrack"] = m.has_track;
  j["hasLooseAudio"] = m.has_loose_audio;
}

bool is_take_name(std::string_view name) {
  return name.size() >= kTakePrefix.size() && name.substr(0, kTakePrefix.size()) == kTakePrefix &&
         ends_with(name, ".mp4") && !ends_with(name, "(editado).mp4") && !ends_with(name, ".exporting.mp4");
}

std::vector<TakeInfo> list_takes(const std::string& dir) {
  std::vector<TakeInfo> takes;
  std::error_code ec;
  fs::directory_iterator it(core::u8path(dir), ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::string name = core::sanitize_utf8(core::path_utf8(entry.path().filename()));
    if (!is_take_name(name) || is_unfinished_take_file(name)) continue;
    // A folder, a FIFO, a device or a link going nowhere (or round in a loop) is no take.
    std::error_code e;
    if (!entry.is_regular_file(e) || e) continue;
    TakeInfo t;
    t.path = core::sanitize_utf8(core::path_utf8(entry.path()));
    t.name = name;
    auto mtime = entry.last_write_time(e);
    t.modified_ms = e ? 0 : unix_ms(mtime);
    takes.push_back(std::move(t));
  }
  std::stable_sort(takes.begin(), takes.end(),
                   [](const TakeInfo& a, const TakeInfo& b) { return a.modified_ms > b.modified_ms; });
  if (takes.size() > kMaxTakes) takes.resize(kMaxTakes);
  // Only the takes kept are opened, so a folder of many files costs one listing.
  for (TakeInfo& t : takes) {
    if (auto d = take_length_seconds(t.path)) t.duration_ms = uint64_t(*d * 1000.0);
    t.has_track = track_is_drawn(sidecar_path(t.path));
    t.has_edited = core::exists_quietly(edited_path(t.path));
    t.has_loose_audio = core::exists_quietly(pending_mix_path(t.path));
  }
  return takes;
}

std::vector<ShiftedSegment> shift_track_segments(const std::vector<TrackSegment>& segs, uint32_t offset) {
  std::vector<ShiftedSegment> out;
  for (const auto& s : segs) {
    if (s.end <= offset) continue;
    out.push_back({std::max<int64_t>(int64_t(s.start) - offset, 0), int64_t(s.end) - offset, s.x, s.y});
  }
  return out;
}

std::vector<std::pair<int64_t, int64_t>> holos_to_pairs(const std::vector<ShiftedSegment>& segs) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& s : segs) out.emplace_back(s.start, s.end);
  return out;
}

TrackMeta track_meta(const std::string& video) {
  // Read once: the same reading gives the segments and whether there is a track to redraw.
  // Streamed, the cursor points read past: a long take's track costs its segments only.
  // Its size is bounded by what the take's length can have written.
  const auto seconds = take_length_seconds(video);
  auto loaded = load_track_file(sidecar_path(video), track_bytes_for(seconds), TrackParts::segments);
  const bool drawn = loaded && !loaded->native;
  TrackFileIn track = loaded ? std::move(*loaded) : TrackFileIn{};
  std::vector<TrackSegment> zooms, holos;
  for (const auto& z : track.zooms) zooms.push_back({z.start, z.end, z.x, z.y});
  for (const auto& h : track.holos) holos.push_back({h.start, h.end, 0, 0});
  TrackMeta m;
  m.zooms = shift_track_segments(zooms, track.start_offset_ms);
  m.holos = holos_to_pairs(shift_track_segments(holos, track.start_offset_ms));
  m.monitor_w = track.monitor.w;
  m.monitor_h = track.monitor.h;
  m.start_offset_ms = track.start_offset_ms;
  m.has_track = drawn;
  m.has_loose_audio = core::exists_quietly(pending_mix_path(video));
  return m;
}

core::Result<void> delete_video(const std::string& video) {
  // Only a take of this program, by its name, and only the file itself: a page cannot
  // send any other path to the trash.
  const fs::path p = core::u8path(video);
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  const bool other_kind = !ec && st.type() != fs::file_type::not_found && !fs::is_regular_file(st);
  if (!core::is_absolute_path(video) || !is_take_name(core::path_utf8(p.filename())) || other_kind)
    return core::Err("Não consegui excluir o vídeo: o arquivo não é uma gravação do OndaraRec.");
  // Nothing of a take that is still being recorded, finished or exported goes.
  if (take_in_use(owning_take(video))) return core::Err(std::string(kTakeInUseText));
  auto moved = core::move_to_trash(video);
  if (!moved) return core::Err("Não consegui excluir o vídeo: " + moved.error());
  const std::string stem = take_stem(video);
  for (const std::string& side : {sidecar_path(video), wav_path(video, true), wav_path(video, false), pending_mix_path(video)})
    if (core::exists_quietly(side)) (void)core::move_to_trash(side);
  // The cursor journal only serves a recovery of this take; one still held belongs to a
  // take recording under that name.
  const std::string journal = journal_path(video);
  if (fs::is_regular_file(fs::symlink_status(core::u8path(journal), ec)) && !journal_in_use(journal))
    core::remove_quietly(journal);
  return {};
}

}  // namespace recording
