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

#include "core/process.h"
#include "core/result.h"

namespace recording {

// The program to start: the bundled ffmpeg beside the executable when that is a
// regular file, else the bare name "ffmpeg" for the search path.
const std::filesystem::path& FFMPEG_PATH();
// "h264_nvenc", "h264_qsv", "h264_amf" or "libx264": the first hardware encoder whose
// one-frame test succeeds, libx264 without a test.
const std::string& H264_ENCODER();
// The encoder once H264_ENCODER has chosen it; none while its tests are still running
// (or before anything asked).
const std::string* h264_encoder_if_chosen();

// How long a question to ffmpeg (a test encode, its option list) may take before the
// ffmpeg is taken for hung and ended: a stuck one must not hold a take's start forever.
inline constexpr std::chrono::milliseconds kFfmpegQueryLimit{10000};

// Asks ffmpeg a question (`args` after the program) within kFfmpegQueryLimit. Once one
// question went unanswered, the later ones fail at once: a stuck ffmpeg costs a start one
// limit, not one per question.
core::Result<core::Output> query_ffmpeg(std::vector<std::string> args);

// How a join or a mix run of ffmpeg ended.
enum class FfmpegRun { succeeded, failed, timed_out };
// When a join or a mix is taken for hung: no progress reported for `stall`, or `outer`
// passed since it started, however it progresses.
struct FinishLimits {
  std::chrono::milliseconds stall;
  std::chrono::milliseconds outer;
};
// Runs ffmpeg to its end with its progress reports on standard output ("-progress" is
// added in front of `o.args`), and ends it once they stop advancing for the stall limit
// or the outer bound passes: a hung ffmpeg must not hold a take's finish forever, and
// one that is only slow, on a busy machine, must not be cut.
FfmpegRun run_ffmpeg_within(core::SpawnOptions o, FinishLimits limits);
// The limits of a join or a mix over `input_bytes`. Stall: half a minute and a second
// for every 5 MB, several times what a slow disk needs to copy them (the index moved to
// the front at the end is such a copy, and ffmpeg reports nothing meanwhile). Outer:
// ten times that.
FinishLimits finish_step_limits(uint64_t input_bytes);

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
