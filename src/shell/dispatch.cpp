/*
 * Routes a page call by name through one table. build_table pairs each name with a handler made by
 * bound, which reads the arguments, runs the body and answers the responder, and with a mark
 * saying where it runs. table() indexes that list by name on first use, and dispatch_command then
 * calls the handler directly or moves the invocation into a runtime task. Several task handlers
 * pass their work on to the pool and wait there for its result. Handlers that concern the current
 * take share its RecState, fetched from the App on each call.
 */
#include "shell/dispatch.h"

#include <array>
#include <unordered_map>

#include "core/runtime.h"
#include "export/export_command.h"
#include "janelas/monitors.h"
#include "ondara_atualiza/atualizacao.h"
#include "janelas/windows.h"
#include "recording/audio_mix.h"
#include "recording/finish.h"
#include "recording/fps_probe.h"
#include "recording/level_meter.h"
#include "recording/markers.h"
#include "recording/pause_resume.h"
#include "recording/recovery.h"
#include "recording/start_command.h"
#include "recording/take_library.h"
#include "shell/capture_exclusion.h"
#include "shell/command_binding.h"
#include "shell/folders.h"
#include "shell/setup_app.h"

namespace shell {

namespace {

// An Inline handler finishes before dispatch_command returns, so the calling thread waits for it.
// A Task handler answers later, and its call may overlap with others.
enum class Runs { Inline, Task };

struct Command {
  // Points at a string literal, so it stays valid for the whole run and survives moves of the
  // Command.
  const char* name;
  Runs runs;
  // Has to answer the responder itself, since dispatch_command adds no answer after a normal
  // return. Handlers made by bound do this on each of their paths.
  std::function<void(host::Invocation&)> handler;
};

using core::Err;
using core::Result;

// Wraps a plain value as a successful Result, because bound calls ok() and error() on whatever a
// body returns.
template <class T>
Result<T> ok(T v) {
  return Result<T>(std::move(v));
}

// One list, in the order of the command surface; each subsystem's commands join it as
// they are built.
std::vector<Command> build_table() {
  // command_names reports this order. Names have to be unique: the lookup map keeps the first
  // entry of a name and drops a later one.
  std::vector<Command> t;
  t.push_back({"open_file", Runs::Inline,
                bound<PathText>({"path"}, [](host::App&, PathText p) { return open_in_explorer(p.value); })});
  // A folder that did not open does not concern the user: its window simply does not come.
  t.push_back({"open_folder", Runs::Inline, bound<PathText>({"dir"}, [](host::App&, PathText d) {
                 (void)open_in_explorer(d.value);
                 // Answers null whatever the opener said. A missing or malformed "dir" is still
                 // rejected, because binding comes before this body.
                 return Result<void>();
               })});
  t.push_back({"default_dir", Runs::Inline, bound<>({}, [](host::App&) {
                 auto d = default_dir();
                 // Having no folder is an answer, null, and not a rejection. Both branches are
                 // Json so that the conditional has a single type.
                 return ok(d ? Json(*d) : Json(nullptr));
               })});
  t.push_back({"dir_gravavel", Runs::Inline,
               bound<PathText>({"dir"}, [](host::App&, PathText d) { return dir_gravavel(d.value); })});
  t.push_back({"free_space_gb", Runs::Inline, bound<PathText>({"dir"}, [](host::App&, PathText d) {
                 auto gb = free_space_gb(d.value);
                 // The test is for a missing value, not for zero: a full disk answers 0.0, and
                 // null means that the space could not be read.
                 return ok(gb ? Json(*gb) : Json(nullptr));
               })});
  t.push_back({"exclude_from_capture", Runs::Inline,
               bound<std::string>({"label"}, [](host::App& app, std::string label) {
                 exclude_from_capture(app, label);
                 // The page gets null even when no window has that label, so the answer does not
                 // show that the exclusion was applied.
                 return Result<void>();
               })});
  t.push_back({"list_monitors", Runs::Inline,
               bound<>({}, [](host::App&) { return ok(janelas::list_monitors_dxgi()); })});
  t.push_back({"monitor_preview", Runs::Inline,
               bound<int32_t, int32_t, uint32_t, uint32_t, uint32_t>(
                   {"x", "y", "w", "h", "larg"},
                   [](host::App&, int32_t x, int32_t y, uint32_t w, uint32_t h, uint32_t larg) {
                     return janelas::grab_monitor_preview(x, y, w, h, larg);
                   })});
  t.push_back({"list_windows", Runs::Task, bound<>({}, [](host::App&) {
                 // A listing that fails on the pool answers an empty list, never an error.
                 auto list = core::block_on_pool([] { return janelas::list_windows_blocking(); });
                 return ok(list ? Json(*list) : Json::array());
               })});
  t.push_back({"window_thumb", Runs::Task,
               bound<uint64_t, uint32_t>({"hwnd", "larg"}, [](host::App&, uint64_t hwnd, uint32_t larg) {
                 // The values are copied into the job. The task waits here for the pool while the
                 // event loop stays free.
                 return core::block_on_pool([=] { return janelas::grab_window_thumb(hwnd, larg); });
               })});
  t.push_back({"is_recording", Runs::Inline, bound<>({}, [](host::App& app) {
                 return ok(recording::is_recording(app.state<recording::RecState>()));
               })});
  // Keys, types and lambda parameters match by position. "audioMic" and "audioSystem" have the
  // same type, so swapping just one pair would still compile and turn on the wrong source. The
  // last four keys may be missing; any of the first four missing rejects the call.
  t.push_back({"start_recording", Runs::Task,
               bound<PathText, uint32_t, janelas::MonitorGeom, bool, std::optional<janelas::Region>,
                     std::optional<janelas::JanelaAlvo>, std::optional<bool>, std::optional<bool>>(
                   {"path", "fps", "monitor", "smooth", "region", "janela", "audioMic", "audioSystem"},
                   [](host::App& app, PathText path, uint32_t fps, janelas::MonitorGeom monitor, bool smooth,
                      std::optional<janelas::Region> region, std::optional<janelas::JanelaAlvo> janela,
                      std::optional<bool> mic, std::optional<bool> system) {
                     // Filled by position too, so the order follows the fields of StartRequest. An
                     // absent audio flag counts as false: a call without "audioMic" asks for no
                     // microphone.
                     recording::StartRequest req{std::move(path.value), fps, monitor, smooth, region,
                                                 std::move(janela), mic.value_or(false), system.value_or(false),
                                                 std::nullopt};
                     auto started = recording::start_recording(app, app.state<recording::RecState>(), std::move(req));
                     // Runs after a failed start as well as a good one, and before the page hears
                     // the outcome, since bound answers only once this body returns.
                     refresh_tray_stop_item(app);
                     return started;
                   })});
  t.push_back({"audio_monitor", Runs::Inline,
               bound<bool, bool>({"mic", "system"}, [](host::App& app, bool mic, bool system) {
                 recording::audio_monitor(app, mic, system);
                 return Result<void>();
               })});
  t.push_back({"pause_recording", Runs::Task, bound<>({}, [](host::App& app) {
                 return recording::pause_recording(app.state<recording::RecState>());
               })});
  t.push_back({"resume_recording", Runs::Task, bound<>({}, [](host::App& app) {
                 return recording::resume_recording(app.state<recording::RecState>());
               })});
  t.push_back({"probe_native_fps", Runs::Task,
               bound<janelas::MonitorGeom, uint32_t>({"monitor", "fps"}, [](host::App&, janelas::MonitorGeom m, uint32_t fps) {
                 auto r = core::block_on_pool([m, fps] { return recording::probe_native_fps_job(m, fps); });
                 // A job that fails on the pool is answered with the not-completed result, so the
                 // page handles it as a probe outcome and not as a rejection.
                 return ok(recording::serialize_fps_probe_result(r ? *r : recording::fps_probe_not_completed()));
               })});
  t.push_back({"stop_recording", Runs::Task, bound<>({}, [](host::App& app) {
                 auto stopped = recording::stop_recording(app, app.state<recording::RecState>());
                 // Has to follow the stop, so that the tray item is refreshed from the state the
                 // stop leaves, whether it succeeded or not.
                 refresh_tray_stop_item(app);
                 return stopped;
               })});
  t.push_back({"remux_audio", Runs::Task, bound<PathText>({"videoPath"}, [](host::App&, PathText v) {
                 return core::block_on_pool([v] { return recording::remux_audio_job(v.value); });
               })});
  t.push_back({"find_orphans", Runs::Task, bound<PathText>({"dir"}, [](host::App&, PathText d) {
                 auto r = core::block_on_pool([d] { return recording::find_orphans_job(d.value); });
                 // Rejected, unlike a failed list_windows: the page can tell a search that failed
                 // from one that found nothing.
                 if (!r) return Result<Json>(Err(r.error()));
                 return ok(Json(*r));
               })});
  t.push_back({"recover_orphan", Runs::Task, bound<PathText>({"base"}, [](host::App&, PathText b) {
                 return core::block_on_pool([b] { return recording::recover_orphan_job(b.value); });
               })});
  t.push_back({"mark_zoom", Runs::Inline, bound<>({}, [](host::App& app) {
                 return ok(Json(recording::mark_zoom(app.state<recording::RecState>())));
               })});
  t.push_back({"mark_holo", Runs::Inline, bound<>({}, [](host::App& app) {
                 return ok(Json(recording::mark_holo(app.state<recording::RecState>())));
               })});
  t.push_back({"holo_cursor", Runs::Inline, bound<>({}, [](host::App& app) {
                 auto f = recording::holo_cursor(app.state<recording::RecState>());
                 // A pair (0.5, 0.25) is answered as the array [0.5, 0.25], first value first;
                 // with no pair the answer is null.
                 return ok(f ? Json::array({f->first, f->second}) : Json(nullptr));
               })});
  // The take library reads headers and track files, whose size the files decide: on the
  // pool, the window never waits on them.
  t.push_back({"list_takes", Runs::Task, bound<PathText>({"dir"}, [](host::App&, PathText d) {
                 // The conversion to Json happens inside the job, so a long list is also turned
                 // into an answer on the pool.
                 auto r = core::block_on_pool([d] { return Json(recording::list_takes(d.value)); });
                 return r ? ok(std::move(*r)) : Result<Json>(Err(r.error()));
               })});
  t.push_back({"track_meta", Runs::Task, bound<PathText>({"videoPath"}, [](host::App&, PathText v) {
                 auto r = core::block_on_pool([v] { return Json(recording::track_meta(v.value)); });
                 return r ? ok(std::move(*r)) : Result<Json>(Err(r.error()));
               })});
  t.push_back({"delete_video", Runs::Inline, bound<PathText>({"videoPath"}, [](host::App&, PathText v) {
                 return recording::delete_video(v.value);
               })});
  t.push_back({"export_video", Runs::Task,
               bound<PathText, exporter::StyleIn>({"videoPath", "style"},
                                                  [](host::App& app, PathText v, exporter::StyleIn style) {
                                                    return exporter::export_video(app, v.value, style);
                                                  })});
  // Inline, so a cancel runs at once on the calling thread even while the task of export_video is
  // still busy.
  t.push_back({"cancel_export", Runs::Inline, bound<>({}, [](host::App&) { return exporter::cancel_export(); })});
  t.push_back({"ondara_atz_procurar", Runs::Task, bound<>({}, [](host::App& app) {
                 // The capture refers to the App itself and not to the parameter, so the App has
                 // to outlive the job.
                 return core::block_on_pool([&app] { return ondara_atualiza::ondara_atz_procurar(app); });
               })});
  t.push_back({"ondara_atz_instalar", Runs::Task, bound<bool>({"silencioso"}, [](host::App& app, bool silencioso) {
                 // The finish and the write wait on ffmpeg and the disk.
                 return core::block_on_pool([&app, silencioso] { return ondara_atualiza::install_update(app, silencioso); });
               })});
  t.push_back({"ondara_atz_ocupado", Runs::Inline, bound<bool>({"ocupado"}, [](host::App& app, bool ocupado) {
                 // Inline, so the change is made before dispatch_command returns and a later call
                 // from the same thread already finds it.
                 ondara_atualiza::set_update_busy(app, ocupado);
                 return Result<void>();
               })});
  return t;
}

// Built once, on first use; the language makes that initialisation thread-safe. The map is never
// deleted, so a lookup during process exit still finds it intact.
const std::unordered_map<std::string, Command>& table() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string, Command>();
    // The key is a std::string copy of the name, while the handler is moved out of the temporary
    // vector, which lives until the loop ends.
    for (auto& c : build_table()) m->emplace(c.name, std::move(c));
    return m;
  }();
  return *map;
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// Builds a fresh list instead of reading table(), because the unordered map has lost the table
// order.
std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& c : build_table()) names.push_back(c.name);
  return names;
}

bool dispatch_command(host::Invocation inv) {
  const auto& t = table();
  auto it = t.find(inv.name);
  // The responder is left untouched here, so the caller still has to answer the call.
  if (it == t.end()) return false;
  const Command& cmd = it->second;
  if (cmd.runs == Runs::Inline) {
    // Only the task branch below turns an exception into an answer; an inline handler reports
    // failure through its Result.
    cmd.handler(inv);
    return true;
  }
  // The task owns the invocation; nobody keeps its handle and nothing cancels it.
  auto handler = cmd.handler;
  (void)core::Runtime::get().spawn([handler, inv = std::move(inv)]() mutable {
    // Covers the whole handler: binding, body and the conversion of the result.
    try {
      handler(inv);
    } catch (...) {
      // The page still gets its one answer: the runtime's description of the failure.
      inv.responder.reject(core::detail::panicked_text(core::detail::current_task_id(),
                                                       core::current_exception_text()));
      // Thrown again after the answer, so that the runtime also sees the task as failed.
      throw;
    }
  });
  // Means accepted, not finished: the task may not have started yet.
  return true;
}

}  // namespace shell
