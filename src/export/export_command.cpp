#include "export/export_command.h"

#include "core/runtime.h"
#include "export/export_state.h"
#include "recording/take_claim.h"

namespace exporter {

const char* const kExportBusyText = "Já há uma exportação em andamento — espere ela terminar.";

namespace {

// Clears EXPORT_BUSY when the job ends, however it ends. It lives in the job, not in
// the awaiting task: a task dropped while it waits must not admit a second export
// next to a job that still runs and uses the same temporary files.
struct BusyUntilJobEnds {
  BusyUntilJobEnds() = default;
  BusyUntilJobEnds(const BusyUntilJobEnds&) = delete;
  BusyUntilJobEnds& operator=(const BusyUntilJobEnds&) = delete;
  ~BusyUntilJobEnds() { EXPORT_BUSY.store(false); }
};

}  // namespace

core::Result<std::string> export_video_job(host::App& app, const std::string& video_path, const StyleIn& style,
                                           const ExportOptions& options) {
  const recording::TakeInUse reading(video_path);  // not deleted while it is exported
  return run_export(&app, video_path, style, options);
}

core::Result<std::string> export_video(host::App& app, const std::string& video_path, const StyleIn& style,
                                       const ExportOptions& options) {
  if (EXPORT_BUSY.exchange(true)) return core::Err(kExportBusyText);
  core::TaskHandle<std::string> job;
  try {
    job = core::Runtime::get().spawn_blocking([&app, video_path, style, options] {
      BusyUntilJobEnds busy;
      return export_video_job(app, video_path, style, options);
    });
  } catch (...) {
    // The job never started (the pool could not take it): nothing else will clear it.
    EXPORT_BUSY.store(false);
    throw;
  }
  return job.join();
}

core::Result<void> cancel_export() {
  EXPORT_CANCEL.store(true);
  if (EXPORT_PID.load() == 0) return {};
  // Every part that runs; the first failure to end one is the answer, the rest still end.
  core::Result<void> answer;
  for (const auto& child : running_exports())
    if (auto r = child->kill_tree(); !r && answer) answer = core::Err(r.error());
  return answer;
}

}  // namespace exporter
