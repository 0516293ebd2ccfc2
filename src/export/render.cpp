#include "export/render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <system_error>

#include "core/files.h"
#include "core/os_error.h"
#include "core/text.h"
#include "core/thread.h"
#include "export/export_state.h"
#include "export/ffmpeg_run.h"
#include "export/graph.h"
#include "export/holo.h"
#include "export/part_memory.h"
#include "recording/ffmpeg_encoder.h"
#include "recording/segment_join.h"

namespace exporter {

namespace fs = std::filesystem;
using core::Err;
using core::Result;

namespace {

// Only the first lines of ffmpeg's log carry the reason of a failure.
constexpr uint64_t kLogReadLimit = uint64_t(1) << 20;

size_t key_of(const SendCmd& c) { return size_t(c.target) * kCmdParams + size_t(c.param); }
bool is_spotlight(const SendCmd& c) {
  return c.target == CmdTarget::crop_ho || c.target == CmdTarget::lutyuv_ho;
}
std::string text(const fs::path& p) { return core::path_utf8(p); }


}  // namespace

std::vector<RenderPart> plan_parts(double export_len, double part_seconds, size_t at_once) {
  const double whole = std::floor(export_len);
  // Parts lengthen past kMaxParts: each costs an ffmpeg start and its own files.
  const double longest = std::max({1.0, std::floor(part_seconds), std::ceil(whole / double(kMaxParts))});
  const double n0 = std::ceil(whole / longest);
  // Fill every slot on each round where the shortest part allows; else as many as it does.
  const double filled = std::ceil(n0 / double(std::max<size_t>(at_once, 1))) * double(std::max<size_t>(at_once, 1));
  const double n =
      std::min(std::max({1.0, n0, std::min(filled, std::floor(whole / kShortestPart))}), double(kMaxParts));
  std::vector<RenderPart> parts;
  const double q = std::floor(whole / n), longer = whole - q * n;  // `longer` parts get q + 1
  double start = 0;
  for (double k = 0; k < n; ++k) {
    const double len = k + 1 < n ? q + (k < longer ? 1 : 0) : export_len - start;
    parts.push_back({start, len});
    start += len;
  }
  return parts;
}

std::vector<double> zoom_cuts(const std::vector<recording::TrackZoom>& zooms, double base_ms, double export_len) {
  std::vector<double> cuts;
  for (const auto& z : zooms) {
    const double a = std::floor((z.start - base_ms) / 1000.0), b = std::ceil((z.end - base_ms) / 1000.0);
    for (double c : {a, b})
      if (c > 0 && c < export_len) cuts.push_back(c);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

std::vector<RenderPart> cut_parts_at(const std::vector<RenderPart>& parts, const std::vector<double>& cuts) {
  std::vector<RenderPart> out;
  size_t c = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    RenderPart p = parts[k];
    const double end = p.start + p.len;
    while (c < cuts.size() && cuts[c] <= p.start) ++c;
    for (; c < cuts.size() && cuts[c] < end; ++c) {
      // Room for the parts still to come, each at least as it is.
      if (out.size() + (parts.size() - k) >= kMaxParts) break;
      if (cuts[c] - p.start < 1 || end - cuts[c] < 1) continue;
      out.push_back({p.start, cuts[c] - p.start});
      p = {cuts[c], end - cuts[c]};
    }
    out.push_back(p);
  }
  return out;
}

uint64_t part_memory_bytes(uint32_t w, uint32_t h) {
  // Measured: four parts of a 1920 × 1080 take hold about 2 GB together (decoder, RGBA
  // graph, x264 lookahead), near 500 MB each; scaled with the picture, with a floor for
  // the program itself.
  return 96ull * 1024 * 1024 + uint64_t(w) * h * 192;
}

PartSharing share_cores(unsigned cores, std::optional<uint64_t> free_bytes, uint32_t w, uint32_t h) {
  // An ffmpeg runs a part's filter graph (overlays, spotlight, zoompan) on one thread and
  // its encoder needs about one more core to keep up with it at 1080p60 (the landed
  // single run used little more than two of eight cores), so half as many parts as cores
  // keep them all busy; more parts only add memory (measured near 500 MB a part at
  // 1080p) and switching. Memory free for new processes bounds them at half of it.
  PartSharing s;
  cores = std::max(1u, cores);
  size_t n = std::max<size_t>(1, cores / 2);
  if (free_bytes) n = std::min<size_t>(n, std::max<uint64_t>(1, *free_bytes / 2 / part_memory_bytes(w, h)));
  s.at_once = n;
  if (n > 1) s.encoder_threads = unsigned((cores + n - 1) / n);
  return s;
}

std::vector<SendCmd> PartSendCmds::next(double start, double end, bool with_spotlight) {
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

StartValues PartSendCmds::start_values() const {
  StartValues s;
  for (size_t k = 0; k < last_.size(); ++k)
    if (last_[k]) s.values[k] = cmds_[*last_[k]].value;
  return s;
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
  Renderer(host::App* app, const RenderPlan& plan)
      : plan_(plan),
        events_(app),
        admission_(plan.memory_budget, part_memory_bytes(plan.w, plan.h), plan.at_once) {}

  Result<std::string> run() {
    const FinalSeen seen = look_at_final(plan_.final_path);
    // Its own temporary output: another export of the same take, by this program or by
    // another copy of it, never writes into it or takes it for its own.
    exporting_ = core::u8path(text(plan_.final_path) + "." + unique_token() + ".exporting.mp4");
    if (auto w = core::write_file(plan_.log_path, ""); !w) return Err(w.error());
    encoder_ = export_encoder(plan_.encoder.empty() ? recording::H264_ENCODER() : plan_.encoder, plan_.out_w, plan_.out_h);
    auto r = render_once();
    if (!r && encoder_failed_ && encoder_ != "libx264" && !EXPORT_CANCEL.load()) {
      // A hardware encoder that fails on this picture (a driver's limit, a busy device):
      // the whole export again with libx264, as a recording falls back at its start.
      encoder_ = "libx264";
      encoder_failed_ = false;
      r = render_once();
    }
    if (!r) return Err(r.error());
    auto placed = place_export(exporting_, plan_.final_path, seen);
    if (!placed) return Err(placed.error());  // the finished copy stays where it is
    return text(*placed);
  }

 private:
  // One rendering of the whole export into exporting_.
  Result<void> render_once() {
    const fs::path& exporting = exporting_;
    auto parts = plan_parts(plan_.timing.export_len, plan_.part_seconds, plan_.at_once);
    // Only where zoompan keeps the picture's size: the parts are joined as they are.
    if (parts.size() > 1 && plan_.w == plan_.out_w && plan_.h == plan_.out_h)
      parts = cut_parts_at(parts, zoom_cuts(plan_.timing.zooms, plan_.timing.base_ms, plan_.timing.export_len));
    PartSendCmds cursor_cmds(plan_.commands);
    std::vector<SendCmd> no_lines;
    PartSendCmds holo_cmds(plan_.holo_lines ? *plan_.holo_lines : no_lines);
    if (parts.size() == 1) {
      PartRun run{parts[0], true, exporting, plan_.log_path, kWholeExportPrefix, {}};
      auto args = part_args(run, cursor_cmds, holo_cmds, INFINITY);
      if (!args) return fail(args.error(), exporting, {});
      auto st = run_watched_ffmpeg(recording::FFMPEG_PATH(), *args, run.log, [&](int64_t us) {
        events_.report(progress_percent(double(us) / 1000000.0, plan_.timing.export_len));
      });
      if (!st) return fail(st.error(), exporting, {});
      if (!st->success()) {
        encoder_failed_ = true;
        return fail_exit(exporting, {}, plan_.log_path);
      }
      return {};
    }
    std::vector<PartRun> runs;
    std::vector<fs::path> outputs;
    for (size_t k = 0; k < parts.size(); ++k) {
      const std::string prefix = "ondararec_export_p" + std::to_string(k) + "_";
      runs.push_back({parts[k], false, part_path(k), plan_.temp_dir / (prefix + "log.txt"), prefix, {}});
      outputs.push_back(runs.back().output);
    }
    // Every part's files first (their carried values come in order), then the runs.
    for (size_t k = 0; k < runs.size(); ++k) {
      const double end = k + 1 < runs.size() ? parts[k].start + parts[k].len : INFINITY;
      auto args = part_args(runs[k], cursor_cmds, holo_cmds, end);
      if (!args) return fail(args.error(), exporting, outputs);
      runs[k].args = std::move(*args);
    }
    // Parts report one rising percent over the whole export; 100 once they are joined.
    events_.set_cap(99);
    events_.set_monotonic(true);
    auto failure = run_side_by_side(runs);
    gather_logs(runs);
    if (failure) {
      if (EXPORT_CANCEL.load()) return fail(kCancelledText, exporting, outputs);
      return fail(*failure, exporting, outputs);
    }
    events_.set_cap(100);
    auto st = join(outputs, exporting);
    if (!st) return fail(st.error(), exporting, outputs);
    if (!st->success()) return fail_exit(exporting, outputs, plan_.log_path);
    for (const auto& p : outputs) core::remove_quietly(p);
    return {};
  }

  static std::string unique_token() {
    static std::atomic<uint64_t> seq{0};
    std::random_device rd;
    return std::to_string(rd()) + "_" + std::to_string(seq.fetch_add(1));
  }

  // What one part's ffmpeg run needs beyond the plan.
  struct PartRun {
    RenderPart part;
    bool whole = false;  // the export is this one part: the take's audio comes along
    fs::path output;
    fs::path log;
    std::string prefix;  // of its command files
    std::vector<std::string> args;
  };

  fs::path part_path(size_t k) const { return plan_.temp_dir / ("ondararec_export_part_" + std::to_string(k) + ".mp4"); }

  Result<void> fail(const std::string& why, const fs::path& exporting, const std::vector<fs::path>& parts) {
    cleanup(exporting, parts);
    return Err(why);
  }
  Result<void> fail_exit(const fs::path& exporting, const std::vector<fs::path>& parts, const fs::path& log) {
    cleanup(exporting, parts);
    if (EXPORT_CANCEL.load()) return Err(kCancelledText);
    if (auto why = unwritable_folder_text(exporting.parent_path())) return Err(*why);
    return Err(log_failure_text(log));
  }
  static std::string log_failure_text(const fs::path& log) {
    auto text = core::read_file_head(log, kLogReadLimit);
    return ffmpeg_failure_text(text ? core::sanitize_utf8(*text) : std::string());
  }
  void cleanup(const fs::path& exporting, const std::vector<fs::path>& parts) {
    core::remove_quietly(exporting);
    for (const auto& p : parts)
      if (p != exporting) core::remove_quietly(p);
  }

  // Runs the parts in order of their start, as many at once as `at_once` and the memory
  // budget allow: each running part is measured, and a part starts only when the parts
  // running leave room for what a part costs. The first part to fail stops the others;
  // its text (its own log's error line) is the result.
  std::optional<std::string> run_side_by_side(std::vector<PartRun>& runs) {
    struct Running {
      std::shared_ptr<core::Child> child;
      uint64_t peak = 0;
    };
    std::mutex mu;  // guards everything below and events_
    std::condition_variable cv;
    std::vector<double> done(runs.size(), 0.0);
    std::optional<std::string> failure;
    size_t next = 0;
    bool stop = false;
    size_t workers_left = 0;
    std::map<size_t, Running> running;
    const unsigned cores = usable_cores();
    auto held = [&] {
      uint64_t sum = 0;
      for (const auto& [k, r] : running) sum += std::max(r.peak, admission_.part_cost());
      return sum;
    };
    auto measure = [&] {  // with mu held
      for (auto& [k, r] : running) {
        if (!r.child) continue;
        if (auto b = process_peak_memory_bytes(r.child->pid())) {
          r.peak = std::max(r.peak, *b);
          admission_.measured(r.peak, done[k], false);
        }
      }
    };
    auto worker = [&] {
      std::unique_lock<std::mutex> l(mu);
      for (;;) {
        cv.wait(l, [&] { return stop || next >= runs.size() || admission_.may_start(running.size(), held()); });
        if (stop || next >= runs.size()) break;
        const size_t k = next++;
        running[k] = Running{nullptr, 0};
        // The encoder's share of the cores for as many parts as now fit side by side.
        set_threads(runs[k].args, unsigned((cores + admission_.at_once() - 1) / admission_.at_once()));
        l.unlock();
        auto st = run_watched_ffmpeg(
            recording::FFMPEG_PATH(), runs[k].args, runs[k].log,
            [&](int64_t us) {
              std::lock_guard<std::mutex> g(mu);
              done[k] = std::clamp(double(us) / 1000000.0, 0.0, runs[k].part.len);
              double sum = 0;
              for (double d : done) sum += d;
              events_.report(progress_percent(sum, plan_.timing.export_len));
            },
            [&](const std::shared_ptr<core::Child>& child) {
              std::lock_guard<std::mutex> g(mu);
              running[k].child = child;
            });
        l.lock();
        if (running[k].peak > 0) admission_.measured(running[k].peak, done[k], true);
        running.erase(k);
        cv.notify_all();
        if (st && st->success()) continue;
        if (st && !stop) encoder_failed_ = true;
        if (!failure) {
          failure = st ? log_failure_text(runs[k].log) : st.error();
          stop = true;
          for (const auto& child : running_exports()) (void)child->kill_tree();
        }
      }
      if (--workers_left == 0) cv.notify_all();
    };
    const size_t n_workers = std::max<size_t>(1, std::min(plan_.at_once, runs.size()));
    workers_left = n_workers;
    // A worker's panic ends the process: the loop below would wait for it forever.
    std::vector<core::Thread> threads;
    for (size_t i = 0; i < n_workers; ++i)
      threads.push_back(core::Thread::start("export::part", worker, core::Thread::OnPanic::end_process));
    {
      // Measures the running parts until every worker has ended.
      std::unique_lock<std::mutex> l(mu);
      while (workers_left > 0) {
        measure();
        cv.notify_all();
        cv.wait_for(l, std::chrono::milliseconds(100), [&] { return workers_left == 0; });
      }
    }
    for (auto& t : threads) (void)t.join();
    return failure;
  }

  // "-threads N" of a part's encoder, set when the part starts.
  static void set_threads(std::vector<std::string>& args, unsigned threads) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "-threads") args[i + 1] = std::to_string(std::max(1u, threads));
  }

  // The parts' logs, in part order, make the export's one log.
  void gather_logs(const std::vector<PartRun>& runs) {
    std::string all;
    for (const auto& r : runs) {
      if (auto t = core::read_file(r.log)) all += *t;
      core::remove_quietly(r.log);
    }
    (void)core::write_file(plan_.log_path, all);
  }

  // A stream's own command files and their sendcmd filters; none for a stream without lines.
  Result<std::vector<std::string>> stream_command_filters(const std::vector<SendCmd>& lines, const std::string& prefix,
                                                          CmdStream stream) {
    if (lines.empty()) return std::vector<std::string>{};
    auto files = write_command_files(lines, plan_.temp_dir, stream_prefix(prefix, stream));
    if (!files) return Err(files.error());
    return sendcmd_filters(*files);
  }

  Result<std::vector<std::string>> part_args(const PartRun& run, PartSendCmds& cursor_cmds, PartSendCmds& holo_cmds,
                                             double end) {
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
      auto lines = split_by_stream(cursor_cmds.next(run.part.start, end, spotlight));
      auto files = write_command_files(lines[size_t(CmdStream::video)], plan_.temp_dir, run.prefix);
      if (!files) return Err(files.error());
      StreamSendCmds streams;
      for (auto [stream, filters] : {std::pair{CmdStream::cursor_sprite, &streams.cursor_sprite},
                                     std::pair{CmdStream::ripple_sprite, &streams.ripple_sprite},
                                     std::pair{CmdStream::mask, &streams.mask}}) {
        auto f = stream_command_filters(lines[size_t(stream)], run.prefix, stream);
        if (!f) return Err(f.error());
        *filters = std::move(*f);
      }
      args.insert(args.end(), {"-i", text(plan_.cursor_sheet)});
      if (plan_.ripple_sheet) args.insert(args.end(), {"-i", text(*plan_.ripple_sheet)});
      if (spotlight && plan_.mask) args.insert(args.end(), {"-i", text(*plan_.mask)});
      const StartValues start = cursor_cmds.start_values();
      graph = build_cursor_graph(sendcmd_filters(*files), t, plan_.ripple_sheet.has_value(), spotlight && plan_.mask,
                                 t.zooms, plan_.w, plan_.h, span, run.whole ? nullptr : &start, streams);
    } else {
      std::optional<std::string> holo_file;
      std::vector<std::string> mask_filters;
      const bool drawn = spotlight && plan_.holo_lines && plan_.mask;
      if (drawn) {
        auto lines = split_by_stream(holo_cmds.next(run.part.start, end, true));
        auto f = write_holo_command_file(lines[size_t(CmdStream::video)], plan_.temp_dir, run.prefix);
        if (!f) return Err(f.error());
        holo_file = core::sanitize_utf8(text(*f));
        auto m = stream_command_filters(lines[size_t(CmdStream::mask)], run.prefix, CmdStream::mask);
        if (!m) return Err(m.error());
        mask_filters = std::move(*m);
        args.insert(args.end(), {"-i", text(*plan_.mask)});
      } else if (plan_.holo_lines) {
        (void)holo_cmds.next(run.part.start, end, true);  // keep the carried values moving
      }
      const StartValues start = holo_cmds.start_values();
      graph = build_plain_graph(holo_file, t, t.zooms, plan_.w, plan_.h, span, run.whole ? nullptr : &start,
                                mask_filters);
    }
    OutputArgs o;
    o.graph = graph.text;
    o.label = graph.label;
    o.encoder = encoder_;
    o.quality = recording::encoder_quality_args(o.encoder);
    // A part's encoder threads are set when it starts (set_threads).
    if (!run.whole) o.threads = plan_.encoder_threads.value_or(usable_cores());
    o.length = fixed(t.export_len, 3);
    o.forced_fps = plan_.forced_fps;
    o.with_audio = run.whole;
    o.faststart = run.whole;
    o.output = text(run.output);
    auto out = export_output_args(o);
    args.insert(args.end(), out.begin(), out.end());
    return args;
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
  PartAdmission admission_;
  fs::path exporting_;
  std::string encoder_;
  std::atomic<bool> encoder_failed_{false};  // an ffmpeg that encodes ended with an error
};

}  // namespace

const char* const kNoFreeExportNameText =
    "Já há cópias editadas demais deste vídeo com o mesmo nome: apague algumas e exporte de novo.";

std::string export_encoder(const std::string& chosen, uint32_t w, uint32_t h) {
  if (chosen == "libx264") return chosen;
  const uint64_t mbs = ((uint64_t(w) + 15) / 16) * ((uint64_t(h) + 15) / 16);
  if (w > kHardwareEncoderSide || h > kHardwareEncoderSide || mbs > kHardwareEncoderMacroblocks) return "libx264";
  return chosen;
}

FinalSeen look_at_final(const fs::path& final_path) {
  FinalSeen s;
  std::error_code ec;
  const auto st = fs::symlink_status(final_path, ec);
  if (ec || !fs::exists(st)) return s;
  s.existed = true;
  s.size = fs::is_regular_file(st) ? fs::file_size(final_path, ec) : 0;
  if (ec) s.size = 0;
  const auto t = fs::last_write_time(final_path, ec);
  s.mtime = ec ? 0 : int64_t(t.time_since_epoch().count());
  return s;
}

fs::path numbered_final_path(const fs::path& final_path, unsigned n) {
  std::string f = text(final_path);
  const std::string tail = " (editado).mp4";
  if (f.size() >= tail.size() && f.compare(f.size() - tail.size(), tail.size(), tail) == 0) f.resize(f.size() - tail.size());
  return core::u8path(f + " (" + std::to_string(n) + ") (editado).mp4");
}

Result<fs::path> place_export(const fs::path& finished, const fs::path& final_path, const FinalSeen& seen) {
  const fs::path claim = core::u8path(text(final_path) + ".placing");
  for (;;) {
    auto c = core::create_exclusive(claim, "");
    if (c.ok) break;
    if (!core::is_already_exists(c.error.code)) return Err(c.error.text);
    std::error_code ec;
    const auto at = fs::last_write_time(claim, ec);
    if (!ec && fs::file_time_type::clock::now() - at > kStalePlacingClaim) {
      fs::remove(claim, ec);  // left by a program that ended while placing its copy
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  struct Release {
    const fs::path& claim;
    ~Release() { core::remove_quietly(claim); }
  } release{claim};

  const FinalSeen now = look_at_final(final_path);
  if (!now.existed || (seen.existed && now.size == seen.size && now.mtime == seen.mtime)) {
    if (auto r = core::rename_replace(finished, final_path); !r) return Err(r.error());
    return final_path;
  }
  // Another export of this take placed its copy there meanwhile: never over it.
  for (unsigned n = 2; n < 1000; ++n) {
    const fs::path candidate = numbered_final_path(final_path, n);
    auto c = core::create_exclusive(candidate, "");
    if (!c.ok) {
      if (core::is_already_exists(c.error.code)) continue;
      return Err(c.error.text);
    }
    if (auto r = core::rename_replace(finished, candidate); !r) {
      core::remove_quietly(candidate);
      return Err(r.error());
    }
    return candidate;
  }
  return Err(kNoFreeExportNameText);
}

Result<std::string> render_export(host::App* app, const RenderPlan& plan) {
  (void)recording::H264_ENCODER();  // chosen before the log is made, as for a recording
  return Renderer(app, plan).run();
}

}  // namespace exporter
