// What the ffmpeg we start can do, read once from its own lists ("-filters",
// "-encoders"): a capture it cannot serve is refused with a sentence that says what is
// missing, where a start would otherwise fail with ffmpeg's "No such filter".
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace recording {

struct FfmpegLists {
  std::set<std::string> filters;
  std::set<std::string> encoders;
};

// The names in ffmpeg's "-filters" and "-encoders" output; none when the text is not
// such a list (an ffmpeg that printed something else, or nothing).
std::optional<std::set<std::string>> parse_filter_list(std::string_view out);
std::optional<std::set<std::string>> parse_encoder_list(std::string_view out);

// What a capture of a window or of a monitor needs of ffmpeg on this system.
struct CaptureNeeds {
  std::vector<std::string> filters;
  std::vector<std::string> encoders;
};
CaptureNeeds capture_needs(bool window);  // one OS file defines it
CaptureNeeds ddagrab_needs(bool window);   // the Windows sources, portable for the tests

// The refusal for a capture that `lists` cannot serve; fine when nothing is missing.
core::Result<void> check_capture_needs(const FfmpegLists& lists, const CaptureNeeds& needs, bool window);

// The lists of FFMPEG_PATH, asked once per process; none when that ffmpeg did not give
// them (it could not be started, or it is no ffmpeg): its start then fails on its own.
const std::optional<FfmpegLists>& ffmpeg_lists();
// The same once they have been given; none while they are still being asked.
const std::optional<FfmpegLists>* ffmpeg_lists_if_known();

// What the start of a recording checks first.
core::Result<void> ffmpeg_can_capture(bool window);

}  // namespace recording
