// Running the export's ffmpeg over the take. sendcmd parses its files in time that
// grows with the square of their size and scans every command on every frame, and an
// ffmpeg runs its filter graph on one thread, so an export is rendered in consecutive
// parts of bounded length, each with only its own commands, several of them at once,
// and the parts are joined without re-encoding; an export too short to share out is
// one ffmpeg run.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "export/sendcmd_files.h"
#include "export/timing.h"
#include "host/app.h"

namespace exporter {

// Everything the export's ffmpeg runs need, settled by the pipeline.
struct RenderPlan {
  std::string video_path;
  std::filesystem::path final_path;
  std::filesystem::path log_path;
  std::filesystem::path temp_dir;
  ExportTiming timing;
  uint32_t w = 0;  // the captured area, 0 when unknown
  uint32_t h = 0;
  std::string encoder;  // tried first; empty: recording::H264_ENCODER
  uint32_t out_w = 0;  // the output picture, 0 when unknown
  uint32_t out_h = 0;
  bool cursor_branch = false;
  // Cursor branch: every command, sorted, at output times; the sprite images.
  std::vector<SendCmd> commands;
  std::filesystem::path cursor_sheet;
  std::optional<std::filesystem::path> ripple_sheet;
  std::optional<std::filesystem::path> mask;
  // Plain branch: the spotlight's lines when it is drawn here.
  std::optional<std::vector<SendCmd>> holo_lines;
  std::optional<uint32_t> forced_fps;
  double part_seconds = 20;  // the longest part, whole seconds
  size_t at_once = 1;        // parts rendered side by side at most
  uint64_t memory_budget = UINT64_MAX;  // for the parts' ffmpegs together
  std::optional<uint32_t> encoder_threads;  // each part's share when several run at once
};

// One part of the export: output times [start, start + len).
struct RenderPart {
  double start = 0;
  double len = 0;
};
// Whole-second parts (a boundary on a whole second is a frame boundary at any whole
// rate) of at most `part_seconds`, as even as whole seconds allow (the last takes the
// fraction), their number raised to fill `at_once` slots on every round as far as parts
// of kShortestPart allow: each part pays ffmpeg's start and the encoder's warm-up.
inline constexpr double kShortestPart = 2;
// Beyond this many, parts are made longer than `part_seconds` (only exports of hours).
inline constexpr size_t kMaxParts = 512;
std::vector<RenderPart> plan_parts(double export_len, double part_seconds, size_t at_once = 1);

// zoompan scales every frame it passes, also at zoom 1, so the parts are cut where
// zooms begin and end (on whole seconds, outward) and a part that no zoom reaches has no
// zoompan. A cut is made where both pieces keep at least a second; never beyond
// kMaxParts parts.
std::vector<double> zoom_cuts(const std::vector<recording::TrackZoom>& zooms, double base_ms, double export_len);
std::vector<RenderPart> cut_parts_at(const std::vector<RenderPart>& parts, const std::vector<double>& cuts);

// How many parts run side by side and with how many encoder threads each.
struct PartSharing {
  size_t at_once = 1;
  std::optional<uint32_t> encoder_threads;  // none: the encoder's own choice
};
// From the cores, the memory free for new processes and the picture size.
PartSharing share_cores(unsigned cores, std::optional<uint64_t> free_bytes, uint32_t w, uint32_t h);
// What one part's ffmpeg holds at most for a w × h picture, for the memory bound.
uint64_t part_memory_bytes(uint32_t w, uint32_t h);

// Hands out each part's commands in order: the last value every instance received
// before the part, re-sent at its time 0 (each ffmpeg run starts its filters afresh),
// then the part's own, at part-local times.
class PartSendCmds {
 public:
  explicit PartSendCmds(const std::vector<SendCmd>& sorted) : cmds_(sorted) {}
  // Parts must be asked for in order; `end` is infinite for the last one.
  std::vector<SendCmd> next(double start, double end, bool with_spotlight);
  // After next(): the values the part it handed out starts from.
  StartValues start_values() const;

 private:
  const std::vector<SendCmd>& cmds_;
  size_t pos_ = 0;
  std::array<std::optional<size_t>, kCmdTargets * kCmdParams> last_{};
};

// The part's own timing: its trim start, base and length, and the spotlight segments
// that reach it.
ExportTiming part_timing(const ExportTiming& whole, const RenderPart& part);

// The encoder an export of a w × h picture uses: the chosen hardware encoder while the
// picture is within what hardware H.264 encoders take (4096 pixels a side, H.264 level
// 5.2's 36,864 macroblocks a frame), else libx264, as a recording falls back to it.
inline constexpr uint32_t kHardwareEncoderSide = 4096;
inline constexpr uint64_t kHardwareEncoderMacroblocks = 36864;
std::string export_encoder(const std::string& chosen, uint32_t w, uint32_t h);

// What stood at the final path when the export began: its copy replaces only that.
struct FinalSeen {
  bool existed = false;
  uint64_t size = 0;
  int64_t mtime = 0;  // the file clock's ticks
};
FinalSeen look_at_final(const std::filesystem::path& final_path);
// "{stem} ({n}) (editado).mp4" beside "{stem} (editado).mp4", for n from 2.
std::filesystem::path numbered_final_path(const std::filesystem::path& final_path, unsigned n);
// Moves the finished copy into place in one step. The final path is taken when it holds
// what it held at the export's start (nothing, or the copy being replaced); when another
// export placed its copy there meanwhile, the first free numbered name is. Placements of
// the same final path, of this program or of another copy of it, take turns through a
// claim file beside it. Result: the path the copy now has.
core::Result<std::filesystem::path> place_export(const std::filesystem::path& finished,
                                                 const std::filesystem::path& final_path, const FinalSeen& seen);
// When all numbered names up to 999 are taken.
extern const char* const kNoFreeExportNameText;
// A claim older than this belongs to a program that was ended while placing its copy.
inline constexpr std::chrono::seconds kStalePlacingClaim{30};

// Creates the log afresh, runs ffmpeg (once, or once a part and the join), reports
// "export-progress" and moves the result to the final path. Result: the final path.
core::Result<std::string> render_export(host::App* app, const RenderPlan& plan);

}  // namespace exporter
