// A join or a mix is ended only when its ffmpeg stops making progress: a stand-in
// ffmpeg (a shell script) reports progress as the real one does on "-progress pipe:1".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files.h"
#include "recording/ffmpeg_encoder.h"
#include "support/temp_tree.h"

namespace {

using namespace recording;
using namespace std::chrono_literals;

// A script that checks it was asked for its progress on standard output, then writes
// `reports` blocks 0.1 s apart (each one further on when `advancing`), then exits 0
// or, with `hang`, sleeps a minute.
std::filesystem::path fake_ffmpeg(const testsupport::TempTree& t, int reports, bool advancing, bool hang) {
  std::string script =
      "#!/bin/sh\n"
      "[ \"$1 $2\" = \"-progress pipe:1\" ] || exit 3\n"
      "i=0\n"
      "while [ $i -lt " + std::to_string(reports) + " ]; do\n"
      "  i=$((i+1))\n"
      "  echo \"out_time_us=" + std::string(advancing ? "$((i*100000))" : "100000") + "\"\n"
      "  echo \"total_size=" + std::string(advancing ? "$((i*4096))" : "4096") + "\"\n"
      "  echo progress=continue\n"
      "  sleep 0.1\n"
      "done\n" + std::string(hang ? "exec sleep 60\n" : "echo progress=end\n");
  auto p = t.write("ffmpeg-" + std::to_string(reports) + (advancing ? "a" : "s") + (hang ? "h" : "") + ".sh", script);
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  return p;
}

TEST(FinishRun, EndsFfmpegOnlyWhenItStopsProgressingOrPassesTheOuterBound) {
  testsupport::TempTree t;
  struct Case {
    const char* what;
    int reports;
    bool advancing, hang;
    FinishLimits limits;
    FfmpegRun expected;
  };
  const Case cases[] = {
      // Six seconds of steady progress outlast a three-second stall limit.
      {"slow but progressing", 60, true, false, {3s, 120s}, FfmpegRun::succeeded},
      {"silent after a while", 5, true, true, {3s, 120s}, FfmpegRun::timed_out},
      {"reporting without advancing", 100, false, false, {3s, 120s}, FfmpegRun::timed_out},
      {"progressing past the outer bound", 600, true, false, {30s, 4s}, FfmpegRun::timed_out},
  };
  for (const auto& c : cases) {
    core::SpawnOptions o;
    o.program = fake_ffmpeg(t, c.reports, c.advancing, c.hang);
    o.args = {"-y", "out.mp4"};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_ffmpeg_within(o, c.limits), c.expected) << c.what;
    // A hung one is ended, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 50s) << c.what;
  }
}

}  // namespace
