/*
 * Read-only file access over a POSIX descriptor, which the returned object closes when destroyed.
 * Failures come back as a null pointer, an empty optional or false, and seeking and reading share
 * the descriptor's one position.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "export/mp4_probe.h"

namespace exporter {

namespace {

// The one owner of the descriptor.
class FdFile final : public SharedReadFile {
 public:
  explicit FdFile(int fd) : fd_(fd) {}
  ~FdFile() override { ::close(fd_); }
  FdFile(const FdFile&) = delete;
  FdFile& operator=(const FdFile&) = delete;

  std::optional<uint64_t> length() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return uint64_t(st.st_size);
  }
  bool seek(uint64_t offset) override {
    // A larger offset would turn negative as off_t.
    if (offset > uint64_t(INT64_MAX)) return false;
    return ::lseek(fd_, off_t(offset), SEEK_SET) != off_t(-1);
  }
  std::optional<uint64_t> position() override {
    off_t p = ::lseek(fd_, 0, SEEK_CUR);
    if (p == off_t(-1)) return std::nullopt;
    return uint64_t(p);
  }
  // Repeats short and interrupted reads until n bytes are in. On false, from an error or the
  // file's end, buf may be partly filled and the position moved.
  bool read_exact(uint8_t* buf, size_t n) override {
    while (n > 0) {
      ssize_t r = ::read(fd_, buf, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      buf += r;
      n -= size_t(r);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<SharedReadFile> open_shared_read(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<FdFile>(fd);
}

}  // namespace exporter
