// The gate on Windows is a named pipe that this program alone serves: ffmpeg's open of
// it succeeds at once, and its read of the graph waits until the resume writes the graph
// and closes the pipe.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "core/clock.h"
#include "core/process.h"
#include "core/process_id.h"
#include "core/win32/unique_handle.h"
#include "core/win32/wide.h"
#include "recording/capture_gate.h"

namespace recording {

namespace {

std::atomic<uint64_t> GATE_SEQ{0};

constexpr std::chrono::seconds kTakeBound{5};

using core::win32::UniqueHandle;

class PipeGate final : public CaptureGate {
 public:
  PipeGate(std::filesystem::path p, UniqueHandle pipe, UniqueHandle event)
      : path_(std::move(p)), pipe_(std::move(pipe)), event_(std::move(event)) {}
  const std::filesystem::path& path() const override { return path_; }

  bool open(const std::string& graph, core::Child& child) override {
    if (!pipe_) return false;
    const core::Instant began = core::clock().now();
    if (!finish(ConnectNamedPipe(pipe_.get(), overlapped()), child, began, ERROR_PIPE_CONNECTED)) return false;
    size_t at = 0;
    while (at < graph.size()) {
      const DWORD want = DWORD(std::min<size_t>(graph.size() - at, 1 << 16));
      DWORD wrote = 0;
      OVERLAPPED* ov = overlapped();
      const BOOL done = WriteFile(pipe_.get(), graph.data() + at, want, nullptr, ov);
      if (!finish(done, child, began, ERROR_SUCCESS)) return false;
      if (!GetOverlappedResult(pipe_.get(), ov, &wrote, FALSE) || wrote == 0) return false;
      at += wrote;
    }
    // What was written stays in the pipe until ffmpeg has read it; closing the pipe then
    // ends its read.
    (void)FlushFileBuffers(pipe_.get());
    pipe_.reset();
    return true;
  }

 private:
  OVERLAPPED* overlapped() {
    ov_ = OVERLAPPED{};
    ov_.hEvent = event_.get();
    (void)ResetEvent(event_.get());
    return &ov_;
  }

  // Waits for the operation just begun on `ov_`, giving up when the child ends or the
  // bound passes; `also_done` is an error that means the same as success.
  bool finish(BOOL begun, core::Child& child, core::Instant began, DWORD also_done) {
    if (begun) return true;
    const DWORD e = GetLastError();
    if (e == also_done && also_done != ERROR_SUCCESS) return true;
    if (e != ERROR_IO_PENDING) return false;
    for (;;) {
      if (WaitForSingleObject(event_.get(), 20) == WAIT_OBJECT_0) {
        DWORD n = 0;
        return GetOverlappedResult(pipe_.get(), &ov_, &n, FALSE) != 0;
      }
      auto st = child.try_wait();
      if (!st || st->has_value() || core::clock().now() - began >= kTakeBound) {
        // The operation must be over before its OVERLAPPED is reused or freed.
        (void)CancelIoEx(pipe_.get(), &ov_);
        DWORD n = 0;
        (void)GetOverlappedResult(pipe_.get(), &ov_, &n, TRUE);
        return false;
      }
    }
  }

  std::filesystem::path path_;
  UniqueHandle pipe_;
  UniqueHandle event_;
  OVERLAPPED ov_{};
};

}  // namespace

std::unique_ptr<CaptureGate> make_capture_gate() {
  const std::string name = "\\\\.\\pipe\\ondararec_gate_" + std::to_string(core::current_process_id()) + "_" +
                           std::to_string(GATE_SEQ.fetch_add(1));
  // The first instance, and the only one: no other program can serve the name or take
  // ffmpeg's place at it once ffmpeg has connected.
  UniqueHandle pipe(CreateNamedPipeW(core::win32::to_wide(name).c_str(),
                                     PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 1 << 16, 0, 0,
                                     nullptr));
  if (!pipe) return nullptr;
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return nullptr;
  return std::make_unique<PipeGate>(std::filesystem::path(core::win32::to_wide(name)), std::move(pipe),
                                    std::move(event));
}

}  // namespace recording
