// Takes made with ffmpeg's lavfi sources, hand-written track files and a headless host
// that records the export's events, for the export's tests against the real ffmpeg.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "host/headless.h"
#include "recording/track_file.h"

namespace exporttest {

// Runs ffmpeg with these arguments; true when it exits with 0.
bool ffmpeg(const std::vector<std::string>& args);

struct TakeShape {
  uint32_t w = 320;
  uint32_t h = 240;
  uint32_t fps = 30;
  double seconds = 2;
  bool audio = true;
  std::string source = "color=c=black";  // a lavfi video source without size or rate
};
// Writes an H.264 (+ AAC) MP4 take.
bool make_take(const std::filesystem::path& path, const TakeShape& shape);

// Writes the take's track file into the hidden folder beside it.
void write_track(const std::string& take, const recording::TrackFileOut& track);

// Samples every 8 ms over [0, ms] of a cursor moving at `px_per_s` to the right from
// (x0, y0), wrapping inside `span` pixels.
std::vector<recording::TrackSample> moving_cursor(uint32_t ms, double x0, double y0, double px_per_s, double span);

struct Frames {
  uint32_t w = 0, h = 0;
  std::vector<std::vector<uint8_t>> rgb;  // one rgb24 picture a frame
};
// Decodes every frame of a video.
Frames decode_rgb(const std::filesystem::path& video);
// Frame count and duration as ffprobe reports them.
struct VideoFacts {
  int64_t frames = 0;
  double duration = 0;
  bool has_audio = false;
};
VideoFacts probe_video(const std::filesystem::path& video);

// A host that keeps every "export-progress" percent.
class RecordingHost {
 public:
  RecordingHost();
  host::App& app() { return app_; }
  std::vector<uint32_t> progress();

 private:
  std::mutex mu_;  // guards progress_
  std::vector<uint32_t> progress_;
  host::HeadlessApp app_;
};

}  // namespace exporttest
