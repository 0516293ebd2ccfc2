// The native frame-rate probe: a 4-second test capture of a monitor with a recording's
// own capture chain, judged by the frames ffmpeg wrote, the frames it dropped and its
// encoding speed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/process.h"
#include "janelas/records.h"

namespace recording {

struct FpsProbeResult {
  bool ok = false;
  double ratio = 0;
  double speed = 0;
  uint64_t dropped = 0;
  std::string reason;
};

// What the probe's progress reports said last; 0 until a value was read.
struct FpsProbeCounts {
  uint64_t dropped = 0;
  double speed = 0;
  uint64_t frames = 0;
};

// The command's work; never fails, a failure is a result with ok false.
FpsProbeResult probe_native_fps_job(const janelas::MonitorGeom& monitor, uint32_t fps);
// The answer when the job failed as a task.
FpsProbeResult fps_probe_not_completed();

// Reads the probe ffmpeg's progress output to its end.
FpsProbeCounts fps_probe_pipe_reader(core::PipeReader& out);
void fps_probe_line(FpsProbeCounts& c, std::string_view line);

// The verdict over what was measured.
FpsProbeResult fps_probe_verdict(uint32_t fps, const FpsProbeCounts& c);

core::json::Json serialize_fps_probe_result(const FpsProbeResult& r);

}  // namespace recording
