/*
 * Turns the cursor path and the clicks into timed filter commands and writes them as text files
 * for ffmpeg's sendcmd. cursor_commands, ghost_commands and ripple_commands each append to a
 * shared list in their own order, so sort_commands has to run before the list is split by stream
 * or written. write_command_files then gives each command the interval up to its successor, shares
 * the lines out over files and returns their paths, which sendcmd_filters turns into filter
 * strings.
 */
#include "export/sendcmd_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "export/graph.h"

namespace exporter {

namespace fs = std::filesystem;
using core::Err;
using core::Result;

namespace {

constexpr double kPressLen = 0.18;   // s of the press animation
constexpr double kRippleLen = 0.6;   // s of a click ripple
constexpr int kCell = 56;            // cursor sheet cell
constexpr int kRippleCell = 160;     // ripple sheet frame
constexpr double kParked = -9999;    // off the picture

CmdTarget ghost_target(int g) { return g == 0 ? CmdTarget::overlay_g0 : CmdTarget::overlay_g1; }
// This and ripple_crop add the slot to the first enumerator, so the four overlay and the four crop
// targets must stay consecutive in CmdTarget.
CmdTarget ripple_overlay(size_t slot) { return CmdTarget(uint8_t(CmdTarget::overlay_o0) + slot); }
CmdTarget ripple_crop(size_t slot) { return CmdTarget(uint8_t(CmdTarget::crop_r0) + slot); }

// Rounds half away from zero, as every position and phase here does.
int64_t round_i(double v) { return int64_t(std::round(v)); }

}  // namespace

const char* target_name(CmdTarget t) {
  // Indexed by the enumerator's value, so the order here must follow CmdTarget.
  static const char* const names[kCmdTargets] = {
      "overlay@cur", "crop@cur", "overlay@g0", "overlay@g1", "overlay@o0", "overlay@o1", "overlay@o2",
      "overlay@o3",  "crop@r0",  "crop@r1",    "crop@r2",    "crop@r3",    "crop@ho",    "lutyuv@ho",
      "crop@pg0",    "crop@pg1", "crop@pcur",  "overlay@pg0", "overlay@pg1", "overlay@pcur"};
  return names[size_t(t)];
}

// A target without a case of its own goes to the video stream, so a new one that belongs elsewhere
// needs a case here.
CmdStream stream_of(CmdTarget t) {
  switch (t) {
    case CmdTarget::crop_cur:
      return CmdStream::cursor_sprite;
    case CmdTarget::crop_r0:
    case CmdTarget::crop_r1:
    case CmdTarget::crop_r2:
    case CmdTarget::crop_r3:
      return CmdStream::ripple_sprite;
    case CmdTarget::crop_ho:
    case CmdTarget::lutyuv_ho:
      return CmdStream::mask;
    default:
      return CmdStream::video;
  }
}

// Keeps the input's order within each stream, so sorted input gives sorted streams.
std::array<std::vector<SendCmd>, kCmdStreams> split_by_stream(const std::vector<SendCmd>& sorted) {
  std::array<std::vector<SendCmd>, kCmdStreams> out;
  for (const auto& c : sorted) out[size_t(stream_of(c.target))].push_back(c);
  return out;
}

std::string stream_prefix(const std::string& prefix, CmdStream stream) {
  static const char* const words[kCmdStreams] = {"", "cur_", "ripple_", "mask_"};
  return prefix + words[size_t(stream)];
}

std::string fixed(double v, int decimals) {
  char buf[64];
  // to_chars ignores the locale, so the decimal separator is a point everywhere. A value too long
  // for the buffer comes out as "0".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::string format_cmd_time(double t) {
  // The small allowance keeps a time like 3 * (1/60) at "0.050" instead of "0.049".
  double ms = std::floor(t * 1000.0 + 1e-6);
  if (!std::isfinite(ms)) ms = 0;
  int64_t m = int64_t(ms);
  std::string sign = m < 0 ? "-" : "";
  // Takes the magnitude without negating the lowest int64_t, which would overflow: -1234 gives
  // 1233 + 1 = 1234 and so "-1.234".
  uint64_t a = m < 0 ? uint64_t(-(m + 1)) + 1 : uint64_t(m);
  std::string frac = std::to_string(a % 1000);
  return sign + std::to_string(a / 1000) + "." + std::string(3 - frac.size(), '0') + frac;
}

std::string format_cmd(const SendCmd& c, double end) {
  std::string out = format_cmd_time(c.time);
  if (std::isfinite(end)) out += '-' + format_cmd_time(end);
  out += ' ';
  out += target_name(c.target);
  if (c.param == CmdParam::enable) {
    out += c.value != 0 ? " enable 1" : " enable 0";
  } else if (c.param == CmdParam::aa) {
    // The mask's opacity scales its alpha plane, rounded to nearest as a channel mixer would.
    out += " a val*" + fixed(c.value, 3) + "+0.5";
  } else {
    out += c.param == CmdParam::x ? " x " : " y ";
    out += std::to_string(int64_t(c.value));
  }
  out += ';';
  return out;
}

void cursor_commands(const CursorPath& path, const std::vector<TrackClick>& clicks, const ExportTiming& timing,
                     double frame_dt, std::vector<SendCmd>& out) {
  const size_t n = path.size();
  // Press frame of every output frame: the first click in track order whose press
  // animation covers it. Each click only visits the few frames of its own animation.
  std::vector<int8_t> press(n, -1);
  for (const auto& c : clicks) {
    const double ct = (double(c.t) - timing.base_ms) / 1000.0;
    // Starts a frame early to allow for rounding in the division; the s < ct test below drops a
    // frame that precedes the click. The negated comparison also skips a NaN, besides clicks past
    // the last frame.
    double first = std::floor(ct / frame_dt) - 1;
    if (!(first < double(n))) continue;
    size_t i = first < 0 ? 0 : size_t(first);
    for (; i < n; ++i) {
      const double s = double(i) * frame_dt;
      if (s >= ct + kPressLen) break;
      if (s < ct || press[i] >= 0) continue;
      // Twelve steps over the animation: 0.05 s after the click gives 0.05 / 0.18 * 12 = 3.3, so
      // step 3. The cap keeps rounding from producing a 12.
      press[i] = int8_t(std::min<double>(std::floor((s - ct) / kPressLen * 12), 11));
    }
  }

  bool have_pos = false;
  int64_t last_fx = 0, last_fy = 0;
  std::optional<int64_t> last_cx, last_cy;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) * frame_dt;
    // Splits the sprite's corner, 10 before the cursor position, into a whole pixel and eighths of
    // one. 100.3 gives 90 and phase 2; 100.97 rounds up to phase 8, which is carried over as 91
    // and phase 0.
    auto split = [](double v, int64_t& whole, int64_t& phase) {
      double p = v - 10;
      double f = std::floor(p);
      phase = round_i((p - f) * 8);
      whole = int64_t(f);
      if (phase == 8) whole += 1, phase = 0;
    };
    int64_t fx, fy, phx, phy;
    split(path[i].x, fx, phx);
    split(path[i].y, fy, phy);
    if (!have_pos || fx != last_fx || fy != last_fy) {
      out.push_back({t, double(fx), CmdTarget::overlay_cur, CmdParam::x});
      out.push_back({t, double(fy), CmdTarget::overlay_cur, CmdParam::y});
      have_pos = true;
      last_fx = fx;
      last_fy = fy;
    }
    // Steps -1 and 0 show the resting sprite at its sub-pixel phase, in columns 0 to 7. Steps 1 to
    // 11 use row 0 at every eighth column from 8 on, without a phase: step 3 crops at 56 * 24 =
    // 1344.
    const int p = press[i] > 0 ? press[i] : 0;
    const int64_t cx = p > 0 ? kCell * (8 * p) : kCell * phx;
    const int64_t cy = p > 0 ? 0 : kCell * phy;
    // Sent on change only; the empty optionals make the first frame send both axes.
    if (last_cx != cx) out.push_back({t, double(cx), CmdTarget::crop_cur, CmdParam::x}), last_cx = cx;
    if (last_cy != cy) out.push_back({t, double(cy), CmdTarget::crop_cur, CmdParam::y}), last_cy = cy;
  }
}

void ghost_commands(const CursorPath& path, double frame_dt, std::vector<SendCmd>& out) {
  for (int g = 0; g < 2; ++g) {
    // Ghost 0 sits two thirds of the way from the previous position to the current one, ghost 1
    // one third: after a 9 pixel step they are at 6 and 3.
    const double f = 1.0 - double(g + 1) / 3.0;
    bool have_last = false;
    std::pair<int64_t, int64_t> last{0, 0};
    bool was_small = true;
    for (size_t i = 0; i < path.size(); ++i) {
      const double t = double(i) * frame_dt;
      // Frame 0 has a zero step and so counts as small, which keeps the path[i - 1] below from
      // reading before the start.
      Point step = i == 0 ? Point{} : Point{path[i].x - path[i - 1].x, path[i].y - path[i - 1].y};
      const bool small = std::hypot(step.x, step.y) < 2.5;
      if (!small) {
        std::pair<int64_t, int64_t> at{round_i(path[i - 1].x + f * step.x - 10), round_i(path[i - 1].y + f * step.y - 10)};
        if (!have_last || last != at) {
          out.push_back({t, double(at.first), ghost_target(g), CmdParam::x});
          out.push_back({t, double(at.second), ghost_target(g), CmdParam::y});
          last = at;
          have_last = true;
        }
      } else if (!was_small) {
        // Parks the ghost once, on the first slow frame after a fast one. While the cursor stays
        // slow nothing more is sent, and a ghost that was never shown gets no command.
        out.push_back({t, kParked, ghost_target(g), CmdParam::x});
        out.push_back({t, kParked, ghost_target(g), CmdParam::y});
        last = {int64_t(kParked), int64_t(kParked)};
        have_last = true;
      }
      was_small = small;
    }
  }
}

void ripple_commands(const std::vector<TrackClick>& clicks, const ExportTiming& timing, std::vector<SendCmd>& out) {
  // When each of the four slots finishes its current ripple. The bookkeeping counts on clicks
  // arriving in time order.
  double free_from[4];
  std::fill(std::begin(free_from), std::end(free_from), -std::numeric_limits<double>::infinity());
  for (const auto& c : clicks) {
    const double ct = (double(c.t) - timing.base_ms) / 1000.0;
    // Leaves out clicks at or after the export's end and ripples that are over by time 0; one
    // still running at 0 is kept.
    if (ct >= timing.export_len || ct + kRippleLen <= 0) continue;
    size_t slot = 4;
    for (size_t s = 0; s < 4 && slot == 4; ++s)
      if (free_from[s] <= ct) slot = s;
    if (slot == 4) slot = size_t(std::min_element(std::begin(free_from), std::end(free_from)) - std::begin(free_from));
    free_from[slot] = ct + kRippleLen;

    // A ripple begun before the export has its past frames stamped 0 too. With ct = -0.3, frames 0
    // to 12 all get time 0, and frame 12, the last in order, is the one that should stand.
    const double start = std::max(ct, 0.0);
    const double row = c.button == "middle" ? 2 * kRippleCell : c.button == "right" ? kRippleCell : 0;
    out.push_back({start, double(round_i(c.x - 80.0)), ripple_overlay(slot), CmdParam::x});
    out.push_back({start, double(round_i(c.y - 80.0)), ripple_overlay(slot), CmdParam::y});
    out.push_back({start, row, ripple_crop(slot), CmdParam::y});
    for (int k = 0; k < 24; ++k)
      out.push_back({std::max(ct + k / 24.0 * kRippleLen, 0.0), double(kRippleCell * k), ripple_crop(slot), CmdParam::x});
    // Needs no clamp to 0, since the check above leaves only ripples that end after it.
    out.push_back({ct + kRippleLen, kParked, ripple_overlay(slot), CmdParam::x});
    out.push_back({ct + kRippleLen, kParked, ripple_overlay(slot), CmdParam::y});
  }
}

void sort_commands(std::vector<SendCmd>& cmds) {
  // Stability matters: commands with equal times keep the order they were appended in, which the
  // ripple frames clamped to 0 depend on.
  std::stable_sort(cmds.begin(), cmds.end(), [](const SendCmd& a, const SendCmd& b) { return a.time < b.time; });
}

CommandSplit plan_command_files(size_t lines) {
  CommandSplit s;
  // Both divisions round up, so the lines are spread evenly instead of leaving a short last file.
  // If the limit were 100, 250 lines would give 3 files of 84, 84 and 82. No lines still give one
  // file.
  s.files = std::max<size_t>((lines + kLinesPerCommandFile - 1) / kLinesPerCommandFile, 1);
  s.per_file = std::max<size_t>((lines + s.files - 1) / s.files, 1);
  return s;
}

uint64_t sendcmd_parse_bytes(std::string_view text) {
  // Per line: the interval, the target and the command each start a token (the argument
  // rides in the command's), each allocated with the rest of the text.
  uint64_t total = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    // Each line is charged for all the text from its start on, which is why the total grows with
    // the square of the size: "ab\ncd" costs 3 * 6 + 3 * 3 = 27.
    total += 3 * uint64_t(text.size() - at + 1);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return total;
}

fs::path command_file_path(const fs::path& dir, size_t index, const std::string& prefix) {
  return dir / (prefix + "cmds_" + std::to_string(index) + ".txt");
}

// Walks backwards, remembering for each target and parameter the start of the command that
// follows. Starts at 1, 2 and 5 for one pair get the ends 2, 5 and infinity.
std::vector<double> interval_ends(const std::vector<SendCmd>& lines) {
  std::vector<double> ends(lines.size(), INFINITY);
  std::array<double, kCmdTargets * kCmdParams> next;
  next.fill(INFINITY);
  for (size_t i = lines.size(); i-- > 0;) {
    double& n = next[size_t(lines[i].target) * kCmdParams + size_t(lines[i].param)];
    // Holds for sorted lines; out of order, the end stays infinite rather than falling before the
    // start.
    if (n >= lines[i].time) ends[i] = n;
    n = lines[i].time;
  }
  return ends;
}

// `ends` is indexed like `lines`, not from `first`. The last line gets no newline.
std::string join_lines(const std::vector<SendCmd>& lines, size_t first, size_t end, const std::vector<double>& ends) {
  std::string text;
  text.reserve((end - first) * 36);
  for (size_t i = first; i < end; ++i) {
    if (i > first) text += '\n';
    text += format_cmd(lines[i], ends[i]);
  }
  return text;
}

Result<std::vector<fs::path>> write_command_files(const std::vector<SendCmd>& sorted, const fs::path& dir,
                                                  const std::string& prefix) {
  const auto plan = plan_command_files(sorted.size());
  // Computed over the whole list before it is divided, so a command's interval can end at a
  // successor that lands in a later file.
  const auto ends = interval_ends(sorted);
  std::vector<fs::path> paths;
  size_t first = 0;
  for (size_t k = 0; k < plan.files; ++k) {
    // With few lines the last files may get none; they are written empty all the same.
    size_t end = std::min(sorted.size(), first + plan.per_file);
    fs::path p = command_file_path(dir, k, prefix);
    auto w = core::write_file(p, join_lines(sorted, first, end, ends));
    // Files already written stay on disk when a later one fails.
    if (!w) return Err(w.error());
    paths.push_back(std::move(p));
    first = end;
  }
  // Stale files of an earlier run with the same prefix, up to the first index that is
  // missing: files are always written from index 0 without gaps.
  for (size_t k = plan.files;; ++k) {
    std::error_code ec;
    // A failed removal returns false as well, so it ends the loop just like a missing file.
    if (!fs::remove(command_file_path(dir, k, prefix), ec)) break;
  }
  return paths;
}

Result<fs::path> write_holo_command_file(const std::vector<SendCmd>& lines, const fs::path& dir,
                                         const std::string& prefix) {
  // These lines go into one file however many there are, and their intervals are worked out among
  // themselves alone.
  fs::path p = dir / (prefix == kWholeExportPrefix ? std::string("ondararec_holo_cmds.txt") : prefix + "holo_cmds.txt");
  auto w = core::write_file(p, join_lines(lines, 0, lines.size(), interval_ends(lines)));
  if (!w) return Err(w.error());
  return p;
}

// Gives one filter per file, in the order of the paths; the path is made valid UTF-8 before it is
// escaped and quoted.
std::vector<std::string> sendcmd_filters(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths)
    out.push_back("sendcmd=f='" + escape_filter_path(core::sanitize_utf8(core::path_utf8(p))) + "'");
  return out;
}

}  // namespace exporter
