// What every benchmark here needs: a stopwatch and a quiet ffmpeg run.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/process.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// ffmpeg from the search path, overwriting its output; true when it ends with status 0.
inline bool ffmpeg(std::vector<std::string> args) {
  core::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-hide_banner", "-loglevel", "error", "-y"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.err = core::Stdio::inherit();
  auto r = core::run_capture(o);
  return r && r->status.success();
}

}  // namespace bench
