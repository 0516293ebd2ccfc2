// The journal's hold on POSIX is an advisory lock on the open file: it ends with the
// process, however it ends, and is seen from every other descriptor of the file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/linux/unique_fd.h"
#include "recording/journal_file.h"

namespace recording {

namespace {

using core::posix::UniqueFd;

class FlockedFile final : public JournalFile {
 public:
  explicit FlockedFile(UniqueFd fd) : fd_(std::move(fd)) {}
  bool append(std::string_view data) override {
    const size_t total = data.size();
    while (!data.empty()) {
      const ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // No line cut in two: what went in of these bytes comes out again.
        (void)::ftruncate(fd_.get(), off_t(size_));
        return false;
      }
      data.remove_prefix(size_t(n));
    }
    size_ += total;
    return true;
  }

 private:
  UniqueFd fd_;
  uint64_t size_ = 0;  // the file is emptied when it is opened
};

// Opens without following a link and without waiting on a FIFO; only a plain file.
UniqueFd open_plain(const std::string& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644));
  struct stat st{};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  return fd;
}

}  // namespace

std::unique_ptr<JournalFile> open_journal_file(const std::string& path) {
  UniqueFd fd = open_plain(path, O_WRONLY | O_CREAT | O_APPEND);
  // Locked before it is emptied: a journal another take holds is never cut.
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd.get(), 0) != 0) return nullptr;
  return std::make_unique<FlockedFile>(std::move(fd));
}

bool journal_in_use(const std::string& path) {
  UniqueFd fd = open_plain(path, O_RDONLY);
  if (!fd.valid()) return false;
  return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace recording
