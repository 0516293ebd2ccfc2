// What one export settles before it branches: frame rates, the video's duration, the
// trim and the segments to render. Output time t seconds shows tracker time
// base_ms + 1000 t.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "export/style.h"
#include "recording/track_file.h"

namespace exporter {

inline constexpr double kMaxDurationS = 172800.0;  // 48 hours
inline constexpr uint32_t kMaxTrackFps = 240;

struct ExportTiming {
  uint32_t track_fps = 0;   // 0 when unknown
  uint32_t source_fps = 1;  // track_fps, or 1 when unknown
  uint32_t output_fps = 1;  // the drawn cursor's rate, and the output's in the cursor branch
  double duration = 0;      // s
  double trim_in = 0;       // s
  double trim_out = 0;      // s
  double export_len = 0;    // s: the output's duration
  double base_ms = 0;       // tracker ms shown at output time 0
  std::vector<recording::TrackZoom> zooms;
  std::vector<recording::TrackHolo> holos;
  bool spotlight_on = false;
  bool cursor_drawn = false;
};

struct FrameRates {
  uint32_t track_fps = 0;
  uint32_t source_fps = 1;
  uint32_t output_fps = 1;
};

// A track rate outside 1..240 (0 is "unknown", anything else a damaged or hand-made
// track) gives way to the video's own rate, asked of `video_fps` only then and rounded
// into 1..240; to the capture's default rate when the video's is unknown too. The rate
// taken stands as the track's.
inline constexpr uint32_t kFallbackFps = 30;
core::Result<FrameRates> settle_frame_rates(uint32_t track_fps, bool double_fps,
                                            const std::function<std::optional<double>()>& video_fps = {});
// ffprobe's "stream=avg_frame_rate,r_frame_rate" lines ("key=num/den"): the average rate,
// else the base rate, when either is a positive fraction.
std::optional<double> parse_ffprobe_rate(std::string_view out);

// ffprobe's "format=duration" output as a number of seconds, when it parses.
std::optional<double> parse_ffprobe_duration(std::string_view out);
// ffprobe's "stream=codec_type:format=format_name" lines ("key=value", the streams
// already limited to video that is not attached art): whether they show a video. A
// picture file shows as a video stream of an image format ("png_pipe", "image2", ...).
bool ffprobe_shows_video(std::string_view out);
// The first of: the MP4 header's duration, ffprobe's (asked only when needed), the
// track's durationMs, the track's last sample time; capped at 48 h and at the length of
// the video stream itself when its sample table gives one: a header can claim hours for
// a file of seconds, and every second past the picture's end would be rendered for
// nothing.
core::Result<double> choose_duration(std::optional<double> mp4_duration,
                                     const std::function<std::optional<double>()>& ffprobe,
                                     const recording::TrackFileIn& track,
                                     std::optional<double> video_stream_s = std::nullopt);

// Trim, segments and the nothing-to-export refusal.
core::Result<ExportTiming> settle_timing(const FrameRates& rates, double duration,
                                         const recording::TrackFileIn& track, const StyleIn& style);

// "{} (editado).mp4" beside the take ("a.mp4" -> "a (editado).mp4", "a.MP4" keeps its name).
std::string final_export_path(const std::string& video_path);

extern const char* const kNoDurationText;
extern const char* const kNothingToExportText;

}  // namespace exporter
