// The two export commands of the command table: `export_video` admits one export at a
// time and runs it on the blocking pool; `cancel_export` ends the running one.
#pragma once

#include <string>

#include "core/result.h"
#include "export/pipeline.h"
#include "export/style.h"
#include "host/app.h"

namespace exporter {

extern const char* const kExportBusyText;

// Runs in a task: refuses while an export runs, else waits for the job's result (the
// final path or the sentence for the user).
core::Result<std::string> export_video(host::App& app, const std::string& video_path, const StyleIn& style,
                                       const ExportOptions& options = {});
// The blocking work of one export.
core::Result<std::string> export_video_job(host::App& app, const std::string& video_path, const StyleIn& style,
                                           const ExportOptions& options = {});
// Sets the cancel flag and ends the running export ffmpeg with everything it started.
core::Result<void> cancel_export();

}  // namespace exporter
