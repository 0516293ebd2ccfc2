// One styled export, from the take and its style to the finished copy beside the take:
// the track, frame rates, duration, trim and segments, then the cursor branch (the take
// has a cursor track to draw) or the plain branch, the temporary files ffmpeg reads,
// and the ffmpeg run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "export/style.h"
#include "host/app.h"

namespace exporter {

struct ExportOptions {
  // Where each export makes its own folder for its files, and keeps the last export's
  // log; the system's temporary folder when empty.
  std::filesystem::path temp_dir;
  // Length of the longest part an export is rendered in, whole seconds.
  double part_seconds = 20;
  // Parts rendered side by side; 0: as many as keep this machine's cores busy.
  size_t parts_at_once = 0;
  // The H.264 encoder to try first; empty: the one chosen for this process.
  std::string encoder = {};
};

// Result: the path of "{} (editado).mp4", or the sentence for the user.
core::Result<std::string> run_export(host::App* app, const std::string& video_path, const StyleIn& style,
                                     const ExportOptions& options = {});

// ffprobe's duration of the video, when it can be run and its answer parses.
std::optional<double> ffprobe_duration(const std::string& video_path);

extern const char* const kZoomWithoutSizeText;
// The video path names something that is not a regular file (a FIFO, a folder).
extern const char* const kNotAFileText;
// A file that holds no moving picture (a picture or a sound file named .mp4).
extern const char* const kNoVideoText;
// A track whose recorded size is larger than its video's picture.
extern const char* const kTrackSizeText;
// The beginning of the sentence when the export's own work folder cannot be made; the
// system's text of the error follows.
extern const char* const kWorkFolderText;
// The largest side a picture of a take without a readable size may have.
inline constexpr uint32_t kMaxPictureSide = 8192;

}  // namespace exporter
