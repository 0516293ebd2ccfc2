#include "recording/recovery.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "core/device_path.h"
#include "core/files.h"
#include "core/text.h"
#include "recording/audio_mix.h"
#include "recording/segment_join.h"
#include "recording/take_clock.h"
#include "recording/track_file.h"
#include "recording/journal_file.h"
#include "recording/take_claim.h"
#include "recording/take_files.h"
#include "recording/track_journal.h"

namespace recording {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxSegments = 1000;

// A segment is a plain file under its own name, never a link, a folder or a device.
bool is_plain_file(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(core::u8path(path), ec).type() == fs::file_type::regular && !ec;
}

struct RecoveredClock {
  std::vector<ClockSpan> spans;
  std::vector<PlacedSegment> segments;
  Nanos frame{std::chrono::nanoseconds(1'000'000'000 / 30)};
};

// None when the take left no journal with its spans (a take of an older version).
std::optional<RecoveredClock> recovered_clock(const std::string& base, const std::vector<std::string>& segments,
                                              const std::vector<uint64_t>& numbers) {
  auto text = core::read_file(core::u8path(journal_path(base)), kMaxJournalBytes);
  if (!text) return std::nullopt;
  // The cursor's last written time is the take's length as far as it got: the span the
  // take was cut off in ends there.
  const auto track = parse_journal(*text);
  SpanJournal j = parse_span_journal(*text, std::nullopt);
  if (j.spans.empty()) return std::nullopt;
  if (j.last_open && track) {
    Nanos closed{0};
    for (size_t i = 0; i + 1 < j.spans.size(); ++i) closed += j.spans[i].second - j.spans[i].first;
    const Nanos cut = std::chrono::milliseconds(track->data.duration_ms);
    if (cut > closed) j.spans.back().second = j.spans.back().first + (cut - closed);
  }
  RecoveredClock c;
  const core::Instant zero{};
  for (const auto& [b, e] : j.spans) c.spans.push_back({zero + b, zero + e});
  if (track && track->header.fps > 0) c.frame = std::chrono::nanoseconds(1'000'000'000 / std::min(track->header.fps, 240u));
  for (size_t i = 0; i < segments.size(); ++i) {
    auto w = std::find_if(j.segments.begin(), j.segments.end(), [&](const JournalSegment& s) { return s.n == numbers[i]; });
    if (w == j.segments.end()) return std::nullopt;  // a segment the journal does not know: joined as it is
    c.segments.push_back({segments[i], w->span, zero + w->origin.value_or(Nanos(0)), Nanos(0)});
  }
  return c;
}

}  // namespace

void to_json(core::json::Json& j, const OrphanInfo& o) {
  j = core::json::Json::object();
  j["base"] = o.base;
  j["name"] = o.name;
  j["segments"] = o.segments;
  j["size_mb"] = o.size_mb;
}

std::optional<SegmentName> parse_segment_name(std::string_view file_name) {
  if (!ends_with_mp4(file_name)) return std::nullopt;
  std::string_view before = file_name.substr(0, file_name.size() - 4);
  size_t at = before.rfind(".part");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view digits = before.substr(at + 5);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return SegmentName{std::string(before.substr(0, at)) + ".mp4", n};
}

std::vector<OrphanInfo> collect_orphans(const OrphanGroups& groups) {
  std::vector<OrphanInfo> out;
  for (const auto& [key, g] : groups) {
    if (g.bytes == 0 || g.in_use) continue;
    std::string name = core::path_utf8(core::u8path(key).filename());
    out.push_back({key, name, g.segments, double(g.bytes) / 1048576.0});
  }
  return out;
}

std::vector<uint64_t> recoverable_numbers(const std::set<uint64_t>& numbers) {
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < uint64_t(kMaxSegments); ++i) {
    if (numbers.count(i)) out.push_back(i);
    else if (i > 0) break;  // a take may lack its segment 0, never a later one
  }
  return out;
}

namespace {

struct Found {
  std::set<uint64_t> numbers;
  std::map<uint64_t, std::pair<std::string, uint64_t>> files;  // number -> path, size
};

// A cursor journal left beside a take that was made (its finish could not write the
// track file, or was cut off after the join): the take gets its track from it. Takes
// that still have segments are the recovery's, which rebuilds their track itself.
void rebuild_left_tracks(const fs::path& folder, const std::map<std::string, Found>& found) {
  std::error_code ec;
  fs::directory_iterator it(folder / ".ondararec", ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    std::error_code e;
    if (p.extension() != ".journal" || !it->is_regular_file(e) || e || it->is_symlink(e)) continue;
    const std::string take = core::path_utf8(folder / core::u8path(core::path_utf8(p.stem()) + ".mp4"));
    if (found.count(take) || !is_plain_file(take) || core::exists_quietly(sidecar_path(take))) continue;
    (void)rebuild_track_from_journal(take, take);
  }
}

// What a take cut off right after its start leaves and nothing would ever offer: its
// claim, and a sound file that never got a byte and has no recipe. Only what no running
// recording holds.
void sweep_left_files(const fs::path& folder) {
  sweep_stale_claims(core::path_utf8(folder));
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    const std::string name = core::path_utf8(it->path().filename());
    const bool mic = name.size() > 8 && name.compare(name.size() - 8, 8, ".mic.wav") == 0;
    const bool sys = name.size() > 8 && name.compare(name.size() - 8, 8, ".sys.wav") == 0;
    if ((!mic && !sys) || !it->is_regular_file(e) || e || it->is_symlink(e) || it->file_size(e) != 0 || e) continue;
    const std::string take = core::path_utf8(folder / core::u8path(name.substr(0, name.size() - 8) + ".mp4"));
    if (take_in_use(take) || journal_in_use(journal_path(take)) || core::exists_quietly(pending_mix_path(take)))
      continue;
    core::remove_quietly(core::path_utf8(it->path()));
  }
}

}  // namespace

std::vector<OrphanInfo> find_orphans_job(const std::string& dir) {
  std::map<std::string, Found> found;
  std::error_code ec;
  // Bases are absolute, the only form recover_orphan takes.
  const fs::path folder = fs::absolute(core::u8path(dir), ec);
  // A folder or file name that is not text would not lead back to its files.
  if (ec || core::u8path(core::path_utf8(folder)) != folder) return {};
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code e;
    // A plain file, not a link to one: a FIFO, a device or a folder named like a segment
    // is never a segment.
    if (!entry.is_regular_file(e) || e || entry.is_symlink(e)) continue;
    std::string name = core::path_utf8(entry.path().filename());
    if (core::u8path(name) != entry.path().filename()) continue;
    auto seg = parse_segment_name(name);
    if (!seg) continue;
    uint64_t size = entry.file_size(e);
    if (e) continue;
    std::string key = core::path_utf8(folder / core::u8path(seg->video_name));
    Found& f = found[key];
    f.numbers.insert(seg->number);
    f.files[seg->number] = {core::path_utf8(entry.path()), size};
  }
  rebuild_left_tracks(folder, found);
  sweep_left_files(folder);
  OrphanGroups groups;
  for (const auto& [key, f] : found) {
    // Only what the recovery will collect, and only a take no recording holds.
    auto numbers = recoverable_numbers(f.numbers);
    if (numbers.empty() || journal_in_use(journal_path(key)) || take_in_use(key)) continue;
    OrphanGroup g;
    bool usable = false;
    for (uint64_t n : numbers) {
      const auto& [path, size] = f.files.at(n);
      if (!core::can_open_for_writing(path)) g.in_use = true;
      if (!usable) usable = mp4_is_complete(core::u8path(path));
      g.segments += 1;
      g.bytes += size;
    }
    if (usable) groups[key] = g;
  }
  return collect_orphans(groups);
}

core::Result<std::string> recover_orphan_job(const std::string& base) {
  // Only a final video's path, as the listing gives it: its segments are then files of
  // this program's naming, and nothing else is deleted or moved.
  if (!ends_with_mp4(base) || !core::is_absolute_path(base)) return core::Err("Não achei os pedaços dessa gravação.");
  // A take still recording (or being finished) holds its journal.
  if (journal_in_use(journal_path(base)) || take_in_use(base)) return core::Err(kStillRecordingText);
  const TakeInUse joining(base);  // its segments are not deleted while they are joined
  const std::string stem = base.substr(0, base.size() - 4);

  std::vector<std::string> segments;
  std::vector<uint64_t> numbers;
  for (int i = 0; i < kMaxSegments; ++i) {
    std::string candidate = stem + ".part" + std::to_string(i) + ".mp4";
    if (is_plain_file(candidate)) {
      segments.push_back(candidate);
      numbers.push_back(uint64_t(i));
    } else if (i > 0) {
      break;  // a take may lack its segment 0, never a later one
    }
  }
  if (segments.empty()) return core::Err("Não achei os pedaços dessa gravação.");

  // Never over an existing video: the base, then "(recuperado)", then numbered names.
  const auto free = free_take_path(base, "recuperado");
  if (!free) return core::Err("Não consegui finalizar a gravação interrompida.");
  const std::string output = *free;

  // The take's clock as its journal wrote it down, read before the journal goes: the
  // picture is rebuilt on it as the finish would have.
  if (auto clock = recovered_clock(base, segments, numbers))
    (void)join_segments_on_clock(clock->spans, clock->segments, clock->frame, output, true,
                                 Unusable::delete_once_joined);
  else
    concat_segments(segments, output, true, Unusable::delete_once_joined);
  if (!mp4_is_complete(core::u8path(output))) return core::Err("Não consegui finalizar a gravação interrompida.");
  const auto offset = rebuild_track_from_journal(base, output);
  mix_recovered_sound(base, output, offset);
  return output;
}

void mix_recovered_sound(const std::string& base, const std::string& output, std::optional<uint32_t> journal_offset) {
  const std::string recipe_path = pending_mix_path(base);
  auto text = core::read_file(core::u8path(recipe_path), kMaxPendingMixBytes);
  if (!text || core::sanitize_utf8(*text) != *text) return;
  auto recipe = core::json::read_text<MuxPendente>(*text);
  if (!recipe) return;
  // Only the take's own files, whatever else the recipe names.
  std::vector<WavInfo> wavs;
  for (const auto& w : recipe->wavs)
    if (core::u8path(w.path).lexically_normal() == core::u8path(wav_path(base, w.is_mic)).lexically_normal())
      wavs.push_back(w);
  wavs = existing_wavs(wavs);
  if (wavs.empty()) return;
  // A take cut off while it recorded left its latency only in its cursor journal.
  int64_t latency = recipe->video_latency_ms;
  if (latency < 0 && journal_offset) latency = *journal_offset;
  if (mux_audio_tracks(output, wavs, latency)) {
    core::remove_quietly(recipe_path);
    return;
  }
  // The loose sound of the recovered take, which a later remux mixes in.
  if (output != base) {
    for (auto& w : wavs) {
      const std::string to = wav_path(output, w.is_mic);
      if (!core::exists_quietly(to) && core::rename_replace(core::u8path(w.path), core::u8path(to))) w.path = to;
    }
  }
  if (write_side_file(pending_mix_path(output), serialize_mux_pendente({latency, wavs})) && output != base)
    core::remove_quietly(recipe_path);
}

}  // namespace recording
