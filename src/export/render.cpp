#include "export/render.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/files.h"
#include "core/text.h"
#include "export/export_state.h"
#include "export/ffmpeg_run.h"
#include "export/graph.h"
#include "export/holo.h"
#include "recording/ffmpeg_encoder.h"
#include "recording/segment_join.h"

namespace exporter {

namespace fs = std::filesystem;
using core::Err;
using core::Result;

namespace {

// Only the first lines of ffmpeg's log carry the reason of a failure.
constexpr uint64_t kLogReadLimit = uint64_t(1) << 20;

size_t key_of(const SendCmd& c) { return size_t(c.target) * 3 + size_t(c.param); }
bool is_spotlight(const SendCmd& c) {
  return c.target == CmdTarget::overlay_ho || c.target == CmdTarget::colorchannelmixer_ho;
}
std::string text(const fs::path& p) { return core::path_utf8(p); }

// What one part's ffmpeg run needs beyond the plan.
struct PartRun {
  RenderPart part;
  bool whole = false;  // the export is this one part: the take's audio comes along
  fs::path output;
};

}  // namespace

std::vector<RenderPart> plan_parts(double export_len, double part_seconds) {
  const double n = std::max(1.0, std::floor(export_len / part_seconds));
  std::vector<RenderPart> parts;
  for (double k = 0; k < n; ++k) {
    const double start = k * part_seconds;
    parts.push_back({start, k + 1 < n ? part_seconds : export_len - start});
  }
  return parts;
}

std::vector<SendCmd> PartCommands::next(double start, double end, bool with_spotlight) {
  while (pos_ < cmds_.size() && cmds_[pos_].time < start) last_[key_of(cmds_[pos_])] = pos_, ++pos_;
  std::vector<size_t> carried;
  for (const auto& l : last_)
    if (l) carried.push_back(*l);
  // In their original order, so that the values a part starts from apply as they did.
  std::sort(carried.begin(), carried.end());
  std::vector<SendCmd> out;
  for (size_t i : carried) {
    if (!with_spotlight && is_spotlight(cmds_[i])) continue;
    SendCmd c = cmds_[i];
    c.time = 0;
    out.push_back(c);
  }
  for (size_t i = pos_; i < cmds_.size() && cmds_[i].time < end; ++i) {
    if (!with_spotlight && is_spotlight(cmds_[i])) continue;
    SendCmd c = cmds_[i];
    c.time -= start;
    out.push_back(c);
  }
  return out;
}

ExportTiming part_timing(const ExportTiming& whole, const RenderPart& part) {
  ExportTiming t = whole;
  t.trim_in = whole.trim_in + part.start;
  t.base_ms = whole.base_ms + 1000.0 * part.start;
  t.export_len = part.len;
  t.holos.clear();
  for (const auto& h : whole.holos)
    if ((h.start - t.base_ms) / 1000.0 - 0.1 < part.len) t.holos.push_back(h);
  return t;
}

namespace {

class Renderer {
 public:
  Renderer(host::App* app, const RenderPlan& plan) : plan_(plan), events_(app) {}

  Result<std::string> run() {
    const fs::path exporting = core::u8path(text(plan_.final_path) + ".exporting.mp4");
    const auto parts = plan_.cursor_branch || plan_.holo_lines ? plan_parts(plan_.timing.export_len, plan_.part_seconds)
                                                                : std::vector<RenderPart>{{0, plan_.timing.export_len}};
    if (auto w = core::write_file(plan_.log_path, ""); !w) return Err(w.error());

    std::vector<fs::path> outputs;
    PartCommands cursor_cmds(plan_.commands);
    std::vector<SendCmd> no_lines;
    PartCommands holo_cmds(plan_.holo_lines ? *plan_.holo_lines : no_lines);
    if (parts.size() > 1) {
      // Parts report one rising percent over the whole export; 100 once they are joined.
      events_.set_cap(99);
      events_.set_monotonic(true);
    }
    for (size_t k = 0; k < parts.size(); ++k) {
      PartRun run{parts[k], parts.size() == 1, parts.size() == 1 ? exporting : part_path(k)};
      const double end = k + 1 < parts.size() ? parts[k].start + parts[k].len : INFINITY;
      auto st = run_part(run, cursor_cmds, holo_cmds, end);
      if (!st) return fail(st.error(), exporting, outputs);
      outputs.push_back(run.output);
      if (!st->success()) return fail_exit(exporting, outputs);
    }
    if (parts.size() > 1) {
      events_.set_cap(100);
      auto st = join(outputs, exporting);
      if (!st) return fail(st.error(), exporting, outputs);
      if (!st->success()) return fail_exit(exporting, outputs);
      for (const auto& p : outputs) core::remove_quietly(p);
    }
    core::remove_quietly(plan_.final_path);
    if (auto r = core::rename_replace(exporting, plan_.final_path); !r) return Err(r.error());
    return text(plan_.final_path);
  }

 private:
  fs::path part_path(size_t k) const { return plan_.temp_dir / ("ondararec_export_part_" + std::to_string(k) + ".mp4"); }

  Result<std::string> fail(const std::string& why, const fs::path& exporting, const std::vector<fs::path>& parts) {
    cleanup(exporting, parts);
    return Err(why);
  }
  Result<std::string> fail_exit(const fs::path& exporting, const std::vector<fs::path>& parts) {
    cleanup(exporting, parts);
    if (EXPORT_CANCEL.load()) return Err(kCancelledText);
    auto log = core::read_file_head(plan_.log_path, kLogReadLimit);
    return Err(ffmpeg_failure_text(log ? core::sanitize_utf8(*log) : std::string()));
  }
  void cleanup(const fs::path& exporting, const std::vector<fs::path>& parts) {
    core::remove_quietly(exporting);
    for (const auto& p : parts)
      if (p != exporting) core::remove_quietly(p);
  }

  Result<core::ExitStatus> run_part(const PartRun& run, PartCommands& cursor_cmds, PartCommands& holo_cmds, double end) {
    const ExportTiming t = run.whole ? plan_.timing : part_timing(plan_.timing, run.part);
    const bool spotlight = plan_.timing.spotlight_on && !holo_enable_expr(t.holos, t.base_ms).empty();
    const uint32_t fps = plan_.cursor_branch ? t.output_fps : t.source_fps;
    std::optional<ZoomSpan> span;
    if (!run.whole) span = ZoomSpan{plan_.timing.base_ms, run.part.start * fps, std::ceil(run.part.len * fps)};

    std::vector<std::string> args = {"-y"};
    if (t.trim_in > 0) args.insert(args.end(), {"-ss", fixed(t.trim_in, 3)});
    args.insert(args.end(), {"-i", plan_.video_path});
    GraphText graph;
    if (plan_.cursor_branch) {
      auto files = write_command_files(cursor_cmds.next(run.part.start, end, spotlight), plan_.temp_dir);
      if (!files) return Err(files.error());
      args.insert(args.end(), {"-i", text(plan_.cursor_sheet)});
      if (plan_.ripple_sheet) args.insert(args.end(), {"-i", text(*plan_.ripple_sheet)});
      if (spotlight && plan_.mask) args.insert(args.end(), {"-i", text(*plan_.mask)});
      graph = build_cursor_graph(sendcmd_filters(*files), t, plan_.ripple_sheet.has_value(), spotlight && plan_.mask,
                                 t.zooms, plan_.w, plan_.h, span);
    } else {
      std::optional<std::string> holo_file;
      const bool drawn = spotlight && plan_.holo_lines && plan_.mask;
      if (drawn) {
        auto f = write_holo_command_file(holo_cmds.next(run.part.start, end, true), plan_.temp_dir);
        if (!f) return Err(f.error());
        holo_file = core::sanitize_utf8(text(*f));
        args.insert(args.end(), {"-i", text(*plan_.mask)});
      } else if (plan_.holo_lines) {
        (void)holo_cmds.next(run.part.start, end, true);  // keep the carried values moving
      }
      graph = build_plain_graph(holo_file, t, t.zooms, plan_.w, plan_.h, span);
    }
    OutputArgs o;
    o.graph = graph.text;
    o.label = graph.label;
    o.encoder = recording::H264_ENCODER();
    o.quality = recording::encoder_quality_args(o.encoder);
    o.length = fixed(t.export_len, 3);
    o.forced_fps = plan_.forced_fps;
    o.with_audio = run.whole;
    o.faststart = run.whole;
    o.output = text(run.output);
    auto out = export_output_args(o);
    args.insert(args.end(), out.begin(), out.end());

    const double offset = run.part.start;
    return run_watched_ffmpeg(recording::FFMPEG_PATH(), args, plan_.log_path, [&](int64_t us) {
      events_.report(progress_percent(offset + double(us) / 1000000.0, plan_.timing.export_len));
    });
  }

  // The parts' video as it is, with the take's audio over the same span.
  Result<core::ExitStatus> join(const std::vector<fs::path>& parts, const fs::path& exporting) {
    std::string list = "ffconcat version 1.0\n";
    for (const auto& p : parts) {
      auto line = recording::concat_list_line(text(p));
      if (!line) return Err("Falha na exportação: a pasta temporária tem uma quebra de linha no nome");
      list += *line + "\n";
    }
    const fs::path list_path = plan_.temp_dir / "ondararec_export_parts.txt";
    if (auto w = core::write_file(list_path, list); !w) return Err(w.error());
    std::vector<std::string> args = {"-y", "-f", "concat", "-safe", "0", "-i", text(list_path)};
    if (plan_.timing.trim_in > 0) args.insert(args.end(), {"-ss", fixed(plan_.timing.trim_in, 3)});
    args.insert(args.end(), {"-i", plan_.video_path, "-map", "0:v", "-map", "1:a?", "-c:v", "copy", "-t",
                             fixed(plan_.timing.export_len, 3), "-movflags", "+faststart", "-progress", "pipe:1",
                             "-nostats", text(exporting)});
    return run_watched_ffmpeg(recording::FFMPEG_PATH(), args, plan_.log_path, [&](int64_t us) {
      events_.report(progress_percent(double(us) / 1000000.0, plan_.timing.export_len));
    });
  }

  const RenderPlan& plan_;
  ProgressEvents events_;
};

}  // namespace

Result<std::string> render_export(host::App* app, const RenderPlan& plan) {
  (void)recording::H264_ENCODER();  // chosen before the log is made, as for a recording
  return Renderer(app, plan).run();
}

}  // namespace exporter
