// An MP4 file's header boxes: the box walk over the bytes in memory, and the duration,
// picture-size and track probes over the same bytes as a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/mp4_probe.h"

namespace {

class MemoryFile : public core::SharedReadFile {
 public:
  MemoryFile(const uint8_t* d, size_t n) : data_(d), size_(n) {}
  std::optional<uint64_t> length() override { return size_; }
  bool seek(uint64_t offset) override {
    pos_ = offset;
    return true;
  }
  std::optional<uint64_t> position() override { return pos_; }
  bool read_exact(uint8_t* buf, size_t n) override {
    if (pos_ > size_ || size_ - pos_ < n) return false;
    std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
};

// One file in memory, rewritten for every input.
int memory_fd() {
  static int fd = memfd_create("ondara-fuzz-mp4", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFile mem(data, size);
  if (auto moov = core::find_mp4_box(mem, size, {'m', 'o', 'o', 'v'}); moov && mem.seek(moov->content_start))
    (void)core::find_mp4_box(mem, moov->end, {'m', 'v', 'h', 'd'});

  const int fd = memory_fd();
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) __builtin_trap();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  (void)core::probe_mp4_picture_size(path);
  if (auto tracks = core::probe_mp4_tracks(path); tracks && tracks->video_seconds && !(*tracks->video_seconds > 0))
    __builtin_trap();
  auto d = core::probe_mp4_duration(path);
  if (d && !(*d > 0 && *d <= 172800.0)) __builtin_trap();
  return 0;
}
