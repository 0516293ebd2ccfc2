#include "recording/recovery.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "recording/segment_join.h"
#include "recording/take_files.h"

namespace recording {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxSegments = 1000;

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

std::vector<OrphanInfo> find_orphans_job(const std::string& dir) {
  OrphanGroups groups;
  std::error_code ec;
  fs::directory_iterator it(core::u8path(dir), ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code e;
    if (!entry.is_regular_file(e) || e) continue;
    std::string name = core::path_utf8(entry.path().filename());
    if (core::sanitize_utf8(name) != name) continue;
    auto seg = parse_segment_name(name);
    if (!seg) continue;
    uint64_t size = entry.file_size(e);
    if (e) continue;
    std::string key = core::sanitize_utf8(core::path_utf8(entry.path().parent_path() / core::u8path(seg->video_name)));
    OrphanGroup& g = groups[key];
    if (!can_open_for_writing(core::path_utf8(entry.path()))) g.in_use = true;
    g.segments += 1;
    g.bytes += size;
  }
  return collect_orphans(groups);
}

core::Result<std::string> recover_orphan_job(const std::string& base) {
  // Only a final video's path, as the listing gives it: its segments are then files of
  // this program's naming, and nothing else is deleted or moved.
  if (!ends_with_mp4(base) || !core::u8path(base).is_absolute()) return core::Err("Não achei os pedaços dessa gravação.");
  const std::string stem = base.substr(0, base.size() - 4);

  std::vector<std::string> segments;
  for (int i = 0; i < kMaxSegments; ++i) {
    std::string candidate = stem + ".part" + std::to_string(i) + ".mp4";
    if (core::exists_quietly(candidate)) {
      segments.push_back(candidate);
    } else if (i > 0) {
      break;  // a take may lack its segment 0, never a later one
    }
  }
  if (segments.empty()) return core::Err("Não achei os pedaços dessa gravação.");

  // Never over an existing video: the base, then "(recuperado)", then numbered names.
  std::string output = base;
  if (core::exists_quietly(output)) output = stem + " (recuperado).mp4";
  for (int n = 2; core::exists_quietly(output); ++n) {
    if (n > 1000) return core::Err("Não consegui finalizar a gravação interrompida.");
    output = stem + " (recuperado " + std::to_string(n) + ").mp4";
  }

  concat_segments(segments, output, true);
  auto size = core::file_size(core::u8path(output));
  if (size && *size > 0) return output;
  return core::Err("Não consegui finalizar a gravação interrompida.");
}

}  // namespace recording
