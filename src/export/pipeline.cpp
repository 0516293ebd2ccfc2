#include "export/pipeline.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/image.h"
#include "core/mp4_probe.h"
#include "core/os_error.h"
#include "core/process.h"
#include "core/process_id.h"
#include "export/cursor_sheet.h"
#include "export/export_state.h"
#include "export/ffmpeg_run.h"
#include "export/graph.h"
#include "export/holo.h"
#include "export/motion.h"
#include "export/part_memory.h"
#include "export/pipeline_track.h"
#include "export/render.h"
#include "export/ripple_sheet.h"
#include "export/timing.h"
#include "export/work_sweep.h"
#include "recording/capture_start.h"
#include "recording/track_file.h"

namespace exporter {

namespace fs = std::filesystem;
using core::Err;
using core::Result;

const char* const kZoomWithoutSizeText =
    "Não consigo aplicar o zoom: o tamanho da área gravada é desconhecido (a gravação não tem trilha).";
const char* const kNotAFileText = "Este vídeo não é um arquivo comum (é uma pasta, um pipe ou um dispositivo).";
const char* const kTrackSizeText =
    "A trilha do cursor não corresponde ao vídeo: o tamanho gravado nela é maior que o do vídeo.";
const char* const kNoVideoText = "Este arquivo não contém vídeo: não há o que exportar.";
const char* const kWorkFolderText = "Não consegui criar a pasta temporária da exportação: ";

namespace {

Result<fs::path> save_png(const core::Image& img, const fs::path& p) {
  auto png = core::encode_png(img);
  if (!png) return Err(png.error());
  auto w = core::write_file(p, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  if (!w) return Err(w.error());
  return p;
}

recording::TrackFileIn read_track(const std::string& video_path) {
  auto t = load_export_track(recording::sidecar_path(video_path));
  return t ? std::move(*t) : recording::TrackFileIn{};
}

// ffprobe's standard output for these arguments, whatever its exit status; none when it
// cannot be run.
std::optional<std::string> ffprobe_output(std::vector<std::string> args) {
  core::SpawnOptions o;
  o.program = "ffprobe";
  o.args = std::move(args);
  o.in = core::Stdio::null();
  o.out = core::Stdio::pipe();
  o.err = core::Stdio::null();
  auto r = run_export_probe(o);
  if (!r) return std::nullopt;
  return std::move(r->out);
}

// Whether the file holds a moving picture at all, before anything is rendered from it.
// An MP4's own tracks say; any other file is asked of ffprobe. Without ffprobe nothing is
// refused here (ffmpeg's own failure says what is wrong).
bool holds_video(const std::string& video_path, const std::optional<core::Mp4Tracks>& tracks) {
  if (tracks) return tracks->has_video;
  auto out = ffprobe_output({"-v", "error", "-select_streams", "V", "-show_entries", "stream=codec_type:format=format_name",
                             "-of", "default=noprint_wrappers=1", video_path});
  return !out || ffprobe_shows_video(*out);
}

// This export's own folder for everything it writes: a second export, of this program or
// of another copy of it, never meets its files. Removed with all it holds when the export
// ends, however it ends.
class WorkFolder {
 public:
  static core::Result<WorkFolder> make(const fs::path& parent) {
    static std::atomic<uint64_t> seq{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
      // Named by its process, so the start-up sweep knows a killed export's folder.
      const fs::path dir = parent / work_folder_name(core::current_process_id(), rd(), seq.fetch_add(1));
      // Fails on any name that exists, a link included: the folder is new, and ours alone.
      auto made = core::create_folder_exclusive(dir);
      if (made.ok) return WorkFolder(dir);
      if (!core::is_already_exists(made.error.code)) return Err(kWorkFolderText + made.error.text);
    }
    return Err(std::string(kWorkFolderText) + "nomes ocupados");
  }
  WorkFolder(WorkFolder&& o) noexcept : dir_(std::exchange(o.dir_, {})) {}
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }

 private:
  explicit WorkFolder(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
};

}  // namespace

std::optional<double> ffprobe_duration(const std::string& video_path) {
  auto out = ffprobe_output({"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", video_path});
  if (!out) return std::nullopt;
  return parse_ffprobe_duration(*out);
}

Result<std::string> run_export(host::App* app, const std::string& video_path, const StyleIn& style,
                               const ExportOptions& options) {
  const CursorLook look = resolve_look(style);
  EXPORT_CANCEL.store(false);  // a cancel from before this export is forgotten
  // A pipe or a device named like a video would block whoever opens it for reading.
  std::error_code ec;
  const auto kind = fs::status(core::u8path(video_path), ec).type();
  if (!ec && kind != fs::file_type::regular) return Err(kNotAFileText);

  const recording::TrackFileIn track = read_track(video_path);
  auto rates = settle_frame_rates(track.fps, style.double_fps.value_or(false), [&]() -> std::optional<double> {
    auto out = ffprobe_output({"-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=avg_frame_rate,r_frame_rate", "-of", "default=noprint_wrappers=1", video_path});
    return out ? parse_ffprobe_rate(*out) : std::nullopt;
  });
  if (!rates) return Err(rates.error());
  const auto tracks = core::probe_mp4_tracks(core::u8path(video_path));
  if (!holds_video(video_path, tracks)) return Err(kNoVideoText);
  auto duration = choose_duration(core::probe_mp4_duration(core::u8path(video_path)),
                                  [&] { return ffprobe_duration(video_path); }, track,
                                  tracks ? tracks->video_seconds : std::nullopt);
  if (EXPORT_CANCEL.load()) return Err(kCancelledText);
  if (!duration) return Err(duration.error());
  auto timing = settle_timing(*rates, *duration, track, style);
  if (!timing) return Err(timing.error());
  const ExportTiming& t = *timing;
  uint32_t w = track.monitor.w, h = track.monitor.h;
  // The spotlight mask and the zoom are sized from the track's numbers: never larger than
  // the picture the take really holds (or, unknown, than any screen).
  const auto picture = core::probe_mp4_picture_size(core::u8path(video_path));
  if (picture ? (w > picture->w || h > picture->h) : (w > kMaxPictureSide || h > kMaxPictureSide))
    return Err(kTrackSizeText);
  // A take with no track file (a standard-cursor take without marks) still gets zooms and
  // spotlights from the editor: its picture is the captured area.
  if ((w == 0 || h == 0) && picture) w = picture->w, h = picture->h;

  const fs::path temp_root = options.temp_dir.empty() ? core::temp_dir() : options.temp_dir;
  auto work = WorkFolder::make(temp_root);
  if (!work) return Err(work.error());
  RenderPlan plan;
  plan.video_path = video_path;
  plan.temp_dir = work->path();
  plan.timing = t;
  plan.w = w;
  plan.h = h;
  plan.encoder = options.encoder;
  plan.out_w = picture ? picture->w : w;
  plan.out_h = picture ? picture->h : h;
  plan.cursor_branch = t.cursor_drawn;
  plan.part_seconds = std::max(1.0, std::floor(options.part_seconds));
  const unsigned cores = usable_cores();
  const auto free_bytes = core::available_memory_bytes();
  const PartSharing sharing = share_cores(cores, free_bytes, w, h);
  plan.memory_budget = export_memory_budget(plan.out_w, plan.out_h, free_bytes);
  plan.at_once = options.parts_at_once ? options.parts_at_once : sharing.at_once;
  if (plan.at_once > 1) plan.encoder_threads = std::max(1u, unsigned((cores + plan.at_once - 1) / plan.at_once));

  // zoompan cannot make a picture of size 0x0: without the capture's size a zoom is
  // refused instead of failing inside ffmpeg.
  const uint32_t zoom_fps = plan.cursor_branch ? t.output_fps : t.source_fps;
  if ((w == 0 || h == 0) && build_zoompan_filter(t.zooms, zoom_fps, t.base_ms, w, h)) return Err(kZoomWithoutSizeText);

  if (plan.cursor_branch) {
    const FrameGrid grid = cursor_frame_grid(t, style);
    const CursorPath path = compute_cursor_path(track, style, grid);
    const bool ripples = !track.clicks.empty() && look.click_style != 0;
    cursor_commands(path, track.clicks, t, grid.frame_dt, plan.commands);
    ghost_commands(path, grid.frame_dt, plan.commands);
    if (t.spotlight_on) write_holo_commands(t.holos, path, t.base_ms, grid.frame_dt, w, h, plan.commands);
    if (ripples) ripple_commands(track.clicks, t, plan.commands);
    sort_commands(plan.commands);
    if (sprite_patches(w, h)) patch_sprite_commands(plan.commands, w, h);

    auto sheet = save_png(build_cursor_sheet(look), plan.temp_dir / "ondararec_cursor.png");
    if (!sheet) return Err(sheet.error());
    plan.cursor_sheet = *sheet;
    if (t.spotlight_on) {
      auto mask = save_png(render_holo_mask(w, h), plan.temp_dir / "ondararec_holo_mask.png");
      if (!mask) return Err(mask.error());
      plan.mask = *mask;
    }
    if (ripples) {
      auto sheet2 = save_png(draw_ripple_sheet(look.click_style, look.color, !(look.color == kDefaultCursorColor)),
                             plan.temp_dir / "ondararec_ripple_sheet.png");
      if (!sheet2) return Err(sheet2.error());
      plan.ripple_sheet = *sheet2;
    }
    plan.forced_fps = t.output_fps;
  } else {
    if (t.spotlight_on && !track.samples.empty()) {
      // The spotlight follows the recorded cursor by plain interpolation, at the take's rate.
      const int64_t frames =
          std::clamp<int64_t>(int64_t(std::min(std::ceil(t.export_len * t.source_fps), double(kMaxFrames))), 1, kMaxFrames);
      size_t cursor = 0;
      const double dt = 1.0 / t.source_fps;
      const CursorPath path = interp_frames(track.samples, 0, frames, dt, t.base_ms, cursor);
      plan.holo_lines.emplace();
      write_holo_commands(t.holos, path, t.base_ms, dt, w, h, *plan.holo_lines);
      auto mask = save_png(render_holo_mask(w, h), plan.temp_dir / "ondararec_holo_mask.png");
      if (!mask) return Err(mask.error());
      plan.mask = *mask;
    }
    if (t.track_fps != 0) plan.forced_fps = t.track_fps;
  }

  plan.final_path = core::u8path(final_export_path(video_path));
  // ffmpeg writes the log in the export's own folder, where a failure's reason is read
  // back; the finished log then replaces the last export's in the temporary folder in one
  // step, whole, whichever copy of the program finishes last.
  plan.log_path = plan.temp_dir / "ondararec_export.log";
  auto result = render_export(app, plan);
  if (core::exists_quietly(core::path_utf8(plan.log_path)))
    (void)core::rename_replace(plan.log_path, temp_root / "ondararec_export.log");
  return result;
}

}  // namespace exporter
