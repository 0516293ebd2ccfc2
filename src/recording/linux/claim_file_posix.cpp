// A claim on POSIX: the file made with O_EXCL and held with an advisory lock, which ends
// with its process however that ends. A file is only ever removed by whoever holds its
// lock, and a new holder checks that the name still leads to the file it locked, so two
// processes never both hold one name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/linux/unique_fd.h"
#include "recording/take_claim.h"

namespace recording {

namespace {

using core::posix::UniqueFd;

class FlockedClaim final : public HeldClaim {
 public:
  FlockedClaim(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  ~FlockedClaim() override { (void)::unlink(path_.c_str()); }  // still locked: the lock ends with fd_

 private:
  std::string path_;
  UniqueFd fd_;
};

bool names_this_file(const std::string& path, int fd) {
  struct stat a{}, b{};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && S_ISREG(b.st_mode) && a.st_ino == b.st_ino &&
         a.st_dev == b.st_dev;
}

UniqueFd open_claim(const std::string& path, int flags) {
  return UniqueFd(::open(path.c_str(), flags | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644));
}

}  // namespace

ClaimAttempt hold_claim_file(const std::string& path) {
  ClaimAttempt a;
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd fd = open_claim(path, O_CREAT | O_EXCL);
    if (!fd.valid()) {
      if (errno != EEXIST) {
        a.failure = errno == ENAMETOOLONG ? ClaimFailure::name_too_long : ClaimFailure::other;
        return a;
      }
      fd = open_claim(path, 0);  // left by a dead holder, or held
      if (!fd.valid() && errno == ENOENT) continue;  // released between the two opens
      if (!fd.valid()) {
        a.failure = ClaimFailure::other;
        return a;
      }
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      a.failure = errno == EWOULDBLOCK ? ClaimFailure::held : ClaimFailure::other;
      return a;
    }
    if (!names_this_file(path, fd.get())) continue;  // removed by its last holder meanwhile
    a.held = std::make_unique<FlockedClaim>(path, std::move(fd));
    return a;
  }
  a.failure = ClaimFailure::held;
  return a;
}

bool claim_file_held(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return false;
  return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

void remove_claim_file_if_free(const std::string& path) {
  UniqueFd fd = open_claim(path, 0);
  if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  if (names_this_file(path, fd.get())) (void)::unlink(path.c_str());
}

size_t file_name_units(std::string_view utf8_name) { return utf8_name.size(); }

}  // namespace recording
