// The gate on POSIX is a named pipe: ffmpeg's open of it blocks until the resume opens
// its other end, and its read ends when the graph is written and the end closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "core/clock.h"
#include "core/files.h"
#include "core/linux/unique_fd.h"
#include "core/process.h"
#include "core/process_id.h"
#include "recording/capture_gate.h"

namespace recording {

namespace {

std::atomic<uint64_t> GATE_SEQ{0};

constexpr std::chrono::seconds kTakeBound{5};

class FifoGate final : public CaptureGate {
 public:
  explicit FifoGate(std::filesystem::path p) : path_(std::move(p)) {}
  ~FifoGate() override { (void)::unlink(path_.c_str()); }
  const std::filesystem::path& path() const override { return path_; }

  bool open(const std::string& graph, core::Child& child) override {
    // Without a reader the open fails at once rather than blocking: a child that died
    // would otherwise hold the resume for ever.
    const core::Instant began = core::clock().now();
    core::posix::UniqueFd fd;
    for (;;) {
      fd = core::posix::UniqueFd(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      if (fd.valid()) break;
      if (errno != ENXIO && errno != EINTR) return false;
      auto st = child.try_wait();
      if (!st || st->has_value()) return false;
      if (core::clock().now() - began >= kTakeBound) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    size_t at = 0;
    while (at < graph.size()) {
      const ssize_t n = ::write(fd.get(), graph.data() + at, graph.size() - at);
      if (n > 0) {
        at += size_t(n);
      } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        if (core::clock().now() - began >= kTakeBound) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        return false;
      }
    }
    return true;  // the close below ends ffmpeg's read
  }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::unique_ptr<CaptureGate> make_capture_gate() {
  const std::filesystem::path p =
      core::temp_dir() / ("ondararec_gate_" + std::to_string(core::current_process_id()) + "_" +
                          std::to_string(GATE_SEQ.fetch_add(1)) + ".fifo");
  (void)::unlink(p.c_str());  // one left by an earlier program of the same number
  if (::mkfifo(p.c_str(), 0600) != 0) return nullptr;
  return std::make_unique<FifoGate>(p);
}

}  // namespace recording
