/*
 * Works out frame rates, duration, trim and segments for one export from a track, a style and what
 * the probes report. settle_frame_rates and choose_duration come first, because settle_timing
 * takes their results as given and checks neither. The probes arrive as callbacks and run only
 * when the sources before them give nothing usable. The ffprobe parsers work on plain text and run
 * no process themselves.
 */
#include "export/timing.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/text.h"
#include "export/holo.h"
#include "recording/take_files.h"

namespace exporter {

using core::Err;
using core::Result;

const char* const kNoDurationText = "Não consegui determinar a duração do vídeo.";
const char* const kNothingToExportText = "Não há trilha do cursor nem marcadores de zoom para exportar.";

Result<FrameRates> settle_frame_rates(uint32_t track_fps, bool double_fps,
                                     const std::function<std::optional<double>()>& video_fps) {
  // A damaged or hand-made track could claim any 32-bit rate, or none; the frame grid and
  // its 41472000-frame cap assume at most 240, and 1 frame a second is no picture.
  if (track_fps == 0 || track_fps > kMaxTrackFps) {
    const std::optional<double> v = video_fps ? video_fps() : std::nullopt;
    // The bounds are tested before rounding so that the cast stays in range, and NaN fails them
    // too. 29.97 becomes 30, 1000 becomes 240.
    track_fps = v && *v >= 0.5 && *v < 1e6 ? std::clamp<uint32_t>(uint32_t(std::lround(*v)), 1, kMaxTrackFps)
                                           : kFallbackFps;
  }
  FrameRates r;
  r.track_fps = track_fps;
  r.source_fps = track_fps;
  uint64_t doubled = 2 * uint64_t(r.source_fps);
  // 60 doubles to 120 and 72 to 144, but 75 would give 150 and therefore stays at 75.
  r.output_fps = double_fps && doubled <= 144 ? uint32_t(doubled) : r.source_fps;
  return r;
}

std::optional<double> parse_ffprobe_rate(std::string_view out) {
  std::optional<double> avg, base;
  for (std::string_view rest = out; !rest.empty();) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    const size_t slash = value.find('/');
    // A value with no slash keeps the denominator 1, so "25" reads as 25 and "30000/1001" as about
    // 29.97.
    uint64_t num = 0, den = 1;
    auto whole = [](std::string_view t, uint64_t& v) {
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      return ec == std::errc() && end == t.data() + t.size() && !t.empty();
    };
    if (!whole(value.substr(0, slash), num)) continue;
    if (slash != std::string_view::npos && !whole(value.substr(slash + 1), den)) continue;
    // ffprobe writes 0/0 for a rate it doesn't know; skipping it leaves the other key to answer.
    if (num == 0 || den == 0) continue;
    (key == "avg_frame_rate" ? avg : base) = double(num) / double(den);
  }
  return avg ? avg : base;
}

std::optional<double> parse_ffprobe_duration(std::string_view out) {
  std::string text = core::sanitize_utf8(out);
  std::string_view t = core::trim_unicode_ws(text);
  // A decimal number with an optional sign; from_chars knows only the minus.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() == '+') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Text left over after the number, as in "12.5 s", makes the whole output unusable, as does
  // "N/A".
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

bool ffprobe_shows_video(std::string_view out) {
  bool video = false, image = false;
  for (std::string_view rest = out; !rest.empty();) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "codec_type=video") video = true;
    if (line.rfind("format_name=", 0) == 0) {
      const std::string_view name = line.substr(12);
      image = name == "image2" || (name.size() >= 5 && name.substr(name.size() - 5) == "_pipe");
    }
  }
  return video && !image;
}

Result<double> choose_duration(std::optional<double> mp4_duration, const std::function<std::optional<double>()>& ffprobe,
                               const recording::TrackFileIn& track, std::optional<double> video_stream_s) {
  // Zero, negative and NaN all become none here, so each falls through to the next source.
  auto positive = [](std::optional<double> d) { return d && *d > 0 ? d : std::nullopt; };
  std::optional<double> d = positive(mp4_duration);
  if (!d && ffprobe) d = positive(ffprobe());
  if (!d) d = positive(track.duration_ms / 1000.0);
  if (!d && !track.samples.empty()) d = positive(track.samples.back().t / 1000.0);
  if (!d) return Err(kNoDurationText);
  // The stream's length can only shorten a duration found above, not supply one: 7200 s from the
  // header and 12 s of stream give 12.
  if (auto v = positive(video_stream_s)) d = std::min(*d, *v);
  return std::min(*d, kMaxDurationS);
}

Result<ExportTiming> settle_timing(const FrameRates& rates, double duration, const recording::TrackFileIn& track,
                                   const StyleIn& style) {
  ExportTiming t;
  t.track_fps = rates.track_fps;
  t.source_fps = rates.source_fps;
  t.output_fps = rates.output_fps;
  t.duration = duration;
  t.cursor_drawn = !track.samples.empty() && !track.native;

  double in = std::min(style.trim_in_ms ? *style.trim_in_ms / 1000.0 : 0.0, duration);
  double out = std::min(style.trim_out_ms ? *style.trim_out_ms / 1000.0 : duration, duration);
  // With a 10 s video, 2000 and 5000 ms give 2 to 5 s. A span under 0.2 s, or an end before the
  // start, drops the trim and exports the whole video.
  if (out - in >= 0.2 && (in > 0 || out < duration)) {
    t.trim_in = in;
    t.trim_out = out;
  } else {
    t.trim_in = 0;
    t.trim_out = duration;
  }
  t.export_len = t.trim_out - t.trim_in;
  t.base_ms = track.start_offset_ms + 1000.0 * t.trim_in;

  // A list present in the style replaces the track's even when it is empty, so a style can remove
  // every zoom.
  t.zooms = style.zooms ? *style.zooms : track.zooms;
  t.holos = style.holos ? *style.holos : track.holos;
  // A trim alone is reason enough to export. The exact comparison with duration holds because an
  // unused trim end is duration itself, not a computed value.
  if (!t.holos.empty()) {
    t.spotlight_on = !holo_enable_expr(t.holos, t.base_ms).empty();
  } else if (t.zooms.empty() && !t.cursor_drawn && t.trim_in == 0 && t.trim_out == duration) {
    return Err(kNothingToExportText);
  }
  return t;
}

std::string final_export_path(const std::string& video_path) { return recording::edited_path(video_path); }

}  // namespace exporter
