// The external ffmpeg program that every capture, join, mix and export starts, and the
// H.264 encoder new video is encoded with. Both are chosen once per process, on first
// use; concurrent first users wait for the one that initialises.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

// The program to start: the bundled ffmpeg beside the executable when that is a
// regular file, else the bare name "ffmpeg" for the search path.
const std::filesystem::path& FFMPEG_PATH();
// "h264_nvenc", "h264_qsv", "h264_amf" or "libx264": the first hardware encoder whose
// one-frame test succeeds, libx264 without a test.
const std::string& H264_ENCODER();

// How long a question to ffmpeg (a test encode, its option list) may take before the
// ffmpeg is taken for hung and ended: a stuck one must not hold a take's start forever.
inline constexpr std::chrono::milliseconds kFfmpegQueryLimit{10000};

// True when a one-frame test encode with that encoder succeeds. Logs nothing.
bool probe_encoder(const std::string& encoder);
// The arguments that follow "-c:v" and the encoder's name (name compared exactly).
std::vector<std::string> encoder_quality_args(std::string_view encoder);

// ---- the pure parts, for tests -----------------------------------------------------------

// `exe` is the running executable's path (none when unknown); `bundled_name` the file
// name of the bundled ffmpeg on this system.
std::filesystem::path resolve_ffmpeg_path(const std::optional<std::filesystem::path>& exe,
                                          std::string_view bundled_name);
std::string choose_h264_encoder(const std::function<bool(const std::string&)>& probe);
std::vector<std::string> probe_encoder_args(const std::string& encoder);

}  // namespace recording
