// Joins a take's numbered segment files into one MP4 without re-encoding. Segments that
// hold no usable video are deleted first; a failed join leaves the largest usable
// segment under the output name.
#pragma once

#include <filesystem>

#include "recording/take_clock.h"
#include <optional>
#include <string>
#include <vector>

namespace recording {

// True for a fragmented MP4 with at least one finished fragment ("moof"), or a plain
// MP4 whose movie header gives a duration. Never fails.
bool mp4_is_complete(const std::filesystem::path& p);

// Cuts a fragmented MP4 back to its last whole fragment when a full disk or a kill left
// a fragment half-written at its end: the joiner stops at such a tail, and every
// segment after it would be lost from the take. A file that ends on a whole box is left
// as it is. Never fails.
void trim_partial_fragment(const std::filesystem::path& p);

// The segments, in order, that mp4_is_complete accepts.
std::vector<std::string> complete_segments(const std::vector<std::string>& segments);

enum class PathStyle { posix, windows };
inline constexpr PathStyle kNativePathStyle =
    std::filesystem::path::preferred_separator == '\\' ? PathStyle::windows : PathStyle::posix;

// One line of ffmpeg's concat script for `path` (already absolute): quoted so the
// demuxer reads the path back exactly. None for a path the script cannot hold (a line
// break in it).
std::optional<std::string> concat_list_line(const std::string& path, PathStyle style = kNativePathStyle);

// The first name at which nothing lies (no file, folder or link): `take` itself, then
// "{stem} ({label}).mp4" and "{stem} ({label} N).mp4" from 2 on, or without a label
// "{stem} (N).mp4"; none after a thousand names.
std::optional<std::string> free_take_path(const std::string& take, const std::string& label);

// Joins `segments` into `output` ("+faststart" when `faststart`). Never reports: the
// caller judges by the output file.
// Segments that hold no usable video are deleted first when `unusable` says so (a take's
// own finish), or only once the join is complete (a recovery, which must not lose a file
// it cannot read yet).
enum class Unusable { delete_first, delete_once_joined };
void concat_segments(const std::vector<std::string>& segments, const std::string& output, bool faststart,
                     Unusable unusable = Unusable::delete_first);

// Joins a take's segments onto its clock: each placed where its frames were captured,
// cut to its span, the nearest frame held where a span has none, so the picture lasts
// the sum of the spans. Only complete segments take part (the others are treated as
// `unusable` says); when the join fails, the plain join of concat_segments is tried.
// The plan it joined by (its `held`: the seconds of picture repeated).
PicturePlan join_segments_on_clock(const std::vector<ClockSpan>& spans, const std::vector<PlacedSegment>& segments,
                                   Nanos frame, const std::string& output, bool faststart,
                                   Unusable unusable = Unusable::delete_first);

}  // namespace recording
