// What every benchmark here needs: a stopwatch, the children's CPU time and a quiet ffmpeg run.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/process.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// CPU seconds of the children that have ended and been waited for (the ffmpegs).
inline double children_cpu_s() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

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
