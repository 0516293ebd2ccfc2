// Recordings that the program did not get to finish (a crash, a power loss): their
// segment files "{name}.part{N}.mp4" are still beside where the take would be.
// find_orphans lists them per final video; recover_orphan joins one of them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace recording {

struct OrphanInfo {
  std::string base;  // the final video's full path
  std::string name;  // its file name
  uint64_t segments = 0;
  double size_mb = 0;  // the segments' bytes / 1048576
  friend bool operator==(const OrphanInfo&, const OrphanInfo&) = default;
};
void to_json(core::json::Json& j, const OrphanInfo& o);

struct SegmentName {
  std::string video_name;  // "{}.mp4"
  uint64_t number = 0;
  friend bool operator==(const SegmentName&, const SegmentName&) = default;
};
// "A.part3.mp4" is segment 3 of "A.mp4"; none for any other name.
std::optional<SegmentName> parse_segment_name(std::string_view file_name);

struct OrphanGroup {
  uint64_t segments = 0;
  uint64_t bytes = 0;
  bool in_use = false;  // a segment another program holds open for writing
};
// Keyed by the final video's path, in byte order.
using OrphanGroups = std::map<std::string, OrphanGroup>;

std::vector<OrphanInfo> collect_orphans(const OrphanGroups& groups);
std::vector<OrphanInfo> find_orphans_job(const std::string& dir);

// The numbers the recovery collects out of a group's: 0 when present, then 1, 2, ...
// without a gap, below 1000.
std::vector<uint64_t> recoverable_numbers(const std::set<uint64_t>& numbers);

inline constexpr const char* kStillRecordingText = "Essa gravação ainda está em andamento.";

// Joins the segments of `base` (a final video's path ending in ".mp4") into base, or
// into a free "(recuperado)" name beside it; the path written.
core::Result<std::string> recover_orphan_job(const std::string& base);

// The sound of a take whose finish never mixed it (cut off by a crash, during the
// recording or its finish): mixed into `output` from the recipe the take left beside
// `base`, as the finish mixes it; when that fails, left under `output`'s name for a
// later remux. `journal_offset` stands in for a latency the recipe does not know.
void mix_recovered_sound(const std::string& base, const std::string& output, std::optional<uint32_t> journal_offset);

}  // namespace recording
