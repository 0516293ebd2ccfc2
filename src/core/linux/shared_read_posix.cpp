/*
 * Opens a regular file read-only and reads it through one owned descriptor. Seeks and reads share
 * that descriptor's offset, so a read starts where the last call left it. The length is asked anew
 * each time, so a growing file reports its current size.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/linux/unique_fd.h"
#include "core/mp4_probe.h"

namespace core {

namespace {

class FdFile final : public SharedReadFile {
 public:
  explicit FdFile(posix::UniqueFd fd) : fd_(std::move(fd)) {}

  std::optional<uint64_t> length() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return uint64_t(st.st_size);
  }
  bool seek(uint64_t offset) override {
    // A value such as 2^63 would turn negative as a signed off_t.
    if (offset > uint64_t(INT64_MAX)) return false;
    return ::lseek(fd_.get(), off_t(offset), SEEK_SET) != off_t(-1);
  }
  std::optional<uint64_t> position() override {
    off_t p = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (p == off_t(-1)) return std::nullopt;
    return uint64_t(p);
  }
  bool read_exact(uint8_t* buf, size_t n) override {
    // One read may return fewer than n bytes, so it repeats; at end of file it fails with the
    // offset already moved.
    while (n > 0) {
      ssize_t r = ::read(fd_.get(), buf, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      buf += r;
      n -= size_t(r);
    }
    return true;
  }

 private:
  posix::UniqueFd fd_;
};

}  // namespace

std::unique_ptr<SharedReadFile> open_shared_read(const std::filesystem::path& p, Links links) {
  // Non-blocking at open, so a FIFO named like a video cannot hold the caller; only a
  // plain file is read, checked on the opened descriptor itself.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::Refuse ? O_NOFOLLOW : 0);
  posix::UniqueFd fd(::open(p.c_str(), flags));
  struct stat st{};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return std::make_unique<FdFile>(std::move(fd));
}

}  // namespace core
