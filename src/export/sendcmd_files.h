// Timed commands for ffmpeg's sendcmd filter: the drawn cursor, its sprite cell, the
// two motion ghosts, the click ripples and the spotlight, each sent at its output time
// to a named filter instance of the export graph.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "export/motion.h"
#include "export/timing.h"

namespace exporter {

// The named filter instances that receive commands, in the graph's names.
enum class CmdTarget : uint8_t {
  overlay_cur,
  crop_cur,
  overlay_g0,
  overlay_g1,
  overlay_o0,
  overlay_o1,
  overlay_o2,
  overlay_o3,
  crop_r0,
  crop_r1,
  crop_r2,
  crop_r3,
  crop_ho,    // the spotlight mask's window onto the picture
  lutyuv_ho,  // the mask's opacity
  // Each sprite is blended in full chroma inside a small patch of the picture, cropped
  // at and laid back onto an even position.
  crop_pg0,
  crop_pg1,
  crop_pcur,
  overlay_pg0,
  overlay_pg1,
  overlay_pcur,
};
inline constexpr size_t kCmdTargets = 20;
// `enable` switches a filter's timeline on (1) or off (0): the mask's opacity filter is
// off wherever the opacity is whole, as a frame it passes is then the same.
enum class CmdParam : uint8_t { x, y, aa, enable };
inline constexpr size_t kCmdParams = 4;

const char* target_name(CmdTarget t);

// The value each instance starts from in a part rendered on its own: the last it received
// before the part. Filters on the sprite and mask streams take it in the graph text, as
// those streams may run ahead of the video that carries sendcmd to them.
struct StartValues {
  std::array<std::optional<double>, kCmdTargets * kCmdParams> values{};
  double get(CmdTarget t, CmdParam p, double otherwise) const {
    return values[size_t(t) * kCmdParams + size_t(p)].value_or(otherwise);
  }
};

// One command: integers for positions and offsets, a fraction (three decimals) for the
// spotlight's opacity. Kept small: a long export holds hundreds of thousands.
struct SendCmd {
  double time = 0;  // s of output time
  double value = 0;
  CmdTarget target = CmdTarget::overlay_cur;
  CmdParam param = CmdParam::x;
};

// "{time}[-{end}] {instance} {param} {value};", the mask's opacity as "a val*{value}".
// Times are rounded down to the millisecond: rounding to nearest would put about one
// frame in three a millisecond after its own timestamp, and sendcmd would then apply it
// a frame late.
std::string format_cmd(const SendCmd& c, double end = INFINITY);
// Seconds with exactly three decimals, rounded down to the millisecond.
std::string format_cmd_time(double t);
// Plain "{:.N}" fixed notation, locale-independent.
std::string fixed(double v, int decimals);

void cursor_commands(const CursorPath& path, const std::vector<TrackClick>& clicks, const ExportTiming& timing,
                     double frame_dt, std::vector<SendCmd>& out);
void ghost_commands(const CursorPath& path, double frame_dt, std::vector<SendCmd>& out);
void ripple_commands(const std::vector<TrackClick>& clicks, const ExportTiming& timing, std::vector<SendCmd>& out);

// Stable by time: lines of one time keep the order they were produced in, which is the
// order sendcmd applies them.
void sort_commands(std::vector<SendCmd>& cmds);

struct CommandSplit {
  size_t files = 1;
  size_t per_file = 1;
};
// sendcmd's tokenizer allocates, for every token of a line, a buffer as long as the
// rest of its file, and keeps three of them a command: a file's commands hold memory
// that grows with the square of its length (a file of 11,000 lines held over a
// gigabyte of address space). Files of at most this many lines keep it near 4 MB per
// thousand lines (measured: a 20-second part of 11,000 lines held 43 MB more than
// without commands in files of 50, 69 MB in files of 100, at the same CPU; shorter
// files cost CPU, each a filter that every frame passes).
inline constexpr size_t kLinesPerCommandFile = 50;
// ceil(L / 50) files, at least 1; ceil(L / files) lines each. No cap on the number.
CommandSplit plan_command_files(size_t lines);
// What sendcmd's parser keeps allocated for one file's text: three tokens a command,
// each as long as the text from it to the file's end.
uint64_t sendcmd_parse_bytes(std::string_view file_text);

// "{prefix}cmds_{index}.txt" in `dir`. An export in one run has the prefix
// "ondararec_export_"; each part of one rendered in parts has its own.
inline constexpr const char* kWholeExportPrefix = "ondararec_export_";
std::filesystem::path command_file_path(const std::filesystem::path& dir, size_t index,
                                        const std::string& prefix = kWholeExportPrefix);
// Writes the already sorted lines into the command files in `dir` and removes stale
// ones of earlier runs with the same prefix. Result: the written paths in index order.
core::Result<std::vector<std::filesystem::path>> write_command_files(const std::vector<SendCmd>& sorted,
                                                                     const std::filesystem::path& dir,
                                                                     const std::string& prefix = kWholeExportPrefix);
// The plain branch's one spotlight file, lines in the order produced; never split.
// "ondararec_holo_cmds.txt" for an export in one run, "{prefix}holo_cmds.txt" for a part.
core::Result<std::filesystem::path> write_holo_command_file(const std::vector<SendCmd>& lines,
                                                            const std::filesystem::path& dir,
                                                            const std::string& prefix = kWholeExportPrefix);
// Each line's end: the time of the next line for the same instance and parameter, none
// (infinite) for the last. sendcmd keeps a line without an end active for the rest of
// the run and revisits every active line on every frame, which made the commands cost
// more than the drawing; a line that ends when its value is replaced applies the same
// values to the same frames.
std::vector<double> interval_ends(const std::vector<SendCmd>& lines);
// The lines [first, end) joined with "\n", no line break after the last, each with its
// end from `ends` (interval_ends of all `lines`).
std::string join_lines(const std::vector<SendCmd>& lines, size_t first, size_t end, const std::vector<double>& ends);

// The stream whose filters an instance lies on. sendcmd applies a line when a frame of
// its own stream passes it, and the sprite and mask streams are made ahead of or behind
// the video as the machine's load has it: each stream carries the lines of its own
// filters, so a cell or an opacity lands on the frame of its time on any machine.
enum class CmdStream : uint8_t { video, cursor_sprite, ripple_sprite, mask };
inline constexpr size_t kCmdStreams = 4;
CmdStream stream_of(CmdTarget t);
// The lines of each stream, each list in the order of `sorted`.
std::array<std::vector<SendCmd>, kCmdStreams> split_by_stream(const std::vector<SendCmd>& sorted);
// The prefix of a stream's own command files beside the video's `prefix`:
// "{prefix}cur_", "{prefix}ripple_", "{prefix}mask_"; the video's files keep `prefix`.
std::string stream_prefix(const std::string& prefix, CmdStream stream);

// "sendcmd=f='{}'" for each path, made safe for the graph.
std::vector<std::string> sendcmd_filters(const std::vector<std::filesystem::path>& paths);

}  // namespace exporter
