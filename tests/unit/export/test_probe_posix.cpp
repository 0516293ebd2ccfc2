// What the export asks about a video before any part runs must never hold it: a FIFO
// named like a video is refused unopened, and a probe that hangs is ended by
// cancel_export or by its own limit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "core/files.h"
#include "export/export_command.h"
#include "export/export_state.h"
#include "export/ffmpeg_run.h"
#include "export/pipeline.h"
#include "support/stand_in_program.h"
#include "support/temp_tree.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An ffprobe that never answers first on the search path, for the life of the object.
class HungFfprobe {
 public:
  explicit HungFfprobe(const testsupport::TempTree& t)
      : started_(t / "ffprobe-started"),
        ffprobe_("ffprobe", "#!/bin/sh\n: > '" + started_.string() + "'\nexec sleep 60\n") {}
  bool started() const { return fs::exists(started_); }

 private:
  fs::path started_;
  testsupport::StandInProgram ffprobe_;
};

TEST(ExportProbe, AFifoNamedLikeAVideoIsRefusedWithoutOpeningIt) {
  testsupport::TempTree t;
  const fs::path fifo = t / "gravação.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto answer = std::async(std::launch::async, [&] { return exporter::run_export(nullptr, fifo.string(), {}); });
  const bool answered = answer.wait_for(30s) == std::future_status::ready;
  if (!answered) {
    // Whatever reads the FIFO gets its end, so that the export can finish.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  ASSERT_TRUE(answered) << "the export blocked on the FIFO";
  auto r = answer.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), exporter::kNotAFileText);
}

TEST(ExportProbe, AHungFfprobeIsEndedByCancelAndByItsLimit) {
  testsupport::TempTree t;
  HungFfprobe hung(t);
  // No movie header: the export has to ask ffprobe for the length.
  const auto video = t.write("sem cabeçalho.mp4", "not an mp4 at all");

  auto answer = std::async(std::launch::async, [&] { return exporter::run_export(nullptr, video.string(), {}); });
  for (auto until = std::chrono::steady_clock::now() + 20s; !hung.started() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(hung.started());
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(exporter::cancel_export());
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << "cancel_export did not end the probe";
  auto r = answer.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), exporter::kCancelledText);

  // Without a cancel, the limit ends it.
  exporter::EXPORT_CANCEL.store(false);
  core::SpawnOptions o;
  o.program = "ffprobe";
  o.args = {video.string()};
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(exporter::run_export_probe(o, 1s).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "the probe outlived its limit";
}

}  // namespace
