// Joins a take's numbered segment files into one MP4 without re-encoding. Segments that
// hold no usable video are deleted first; a failed join leaves the largest usable
// segment under the output name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace recording {

// True for a fragmented MP4 with at least one finished fragment ("moof"), or a plain
// MP4 whose movie header gives a duration. Never fails.
bool mp4_is_complete(const std::filesystem::path& p);

// The segments, in order, that mp4_is_complete accepts.
std::vector<std::string> complete_segments(const std::vector<std::string>& segments);

enum class PathStyle { posix, windows };
inline constexpr PathStyle kNativePathStyle =
    std::filesystem::path::preferred_separator == '\\' ? PathStyle::windows : PathStyle::posix;

// One line of ffmpeg's concat script for `path` (already absolute): quoted so the
// demuxer reads the path back exactly. None for a path the script cannot hold (a line
// break in it).
std::optional<std::string> concat_list_line(const std::string& path, PathStyle style = kNativePathStyle);

// Joins `segments` into `output` ("+faststart" when `faststart`). Never reports: the
// caller judges by the output file.
// Segments that hold no usable video are deleted first when `unusable` says so (a take's
// own finish), or only once the join is complete (a recovery, which must not lose a file
// it cannot read yet).
enum class Unusable { delete_first, delete_once_joined };
void concat_segments(const std::vector<std::string>& segments, const std::string& output, bool faststart,
                     Unusable unusable = Unusable::delete_first);

}  // namespace recording
