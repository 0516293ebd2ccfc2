// File helpers on POSIX: plain descriptors, so that every failure carries its errno.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/files.h"
#include "core/linux/unique_fd.h"
#include "core/os_error.h"
#include "core/text.h"

namespace core {

namespace {

using posix::UniqueFd;

FileError file_error(int code) { return FileError{code, os_error_text(code)}; }
Err errno_err(int code) { return Err(os_error_text(code)); }

// Writes everything, through short writes and signals; 0 or the errno of the failure.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(size_t(n));
  }
  return 0;
}

}  // namespace

std::string path_utf8(const fs::path& p) {
  // File names are bytes here; those that are not UTF-8 get U+FFFD.
  return sanitize_utf8(p.native());
}

fs::path temp_dir() {
  const char* env = std::getenv("TMPDIR");
  return fs::path(env && *env ? env : "/tmp");
}

CreateResult create_exclusive(const fs::path& p, std::string_view data) {
  // O_EXCL fails on any existing name, a dangling link included; O_NOFOLLOW says the same
  // for a link explicitly.
  UniqueFd fd(::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return {false, file_error(errno)};
  struct stat made{};
  const bool have_identity = ::fstat(fd.get(), &made) == 0;
  int code = write_all(fd.get(), data);
  if (fd.close() != 0 && code == 0) code = errno;
  if (code == 0) return {true, {}};
  // A half-written file is ours to take back, but only while the name still leads to it.
  struct stat now{};
  if (have_identity && ::lstat(p.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino) {
    ::unlink(p.c_str());
  }
  return {false, file_error(code)};
}

CreateResult create_folder_exclusive(const fs::path& p) {
  // mkdir never follows a link of that name: it fails with EEXIST.
  if (::mkdir(p.c_str(), 0700) != 0) return {false, file_error(errno)};
  return {true, {}};
}

namespace {

// Made, or there already as a folder; else the errno of the failure.
int make_folder(const fs::path& p) {
  if (::mkdir(p.c_str(), 0777) == 0) return 0;
  const int e = errno;
  struct stat st{};
  return e == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : e;
}

// With every missing parent, as far up as needed.
int make_folders(const fs::path& p) {
  int e = make_folder(p);
  if (e != ENOENT) return e;
  const fs::path parent = p.parent_path();
  if (parent.empty() || parent == p) return e;
  if (int up = make_folders(parent); up != 0) return up;
  return make_folder(p);
}

}  // namespace

Result<void> create_folders(const fs::path& p) {
  if (int e = make_folders(p); e != 0) return errno_err(e);
  return {};
}

Result<void> rename_replace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_err(errno);
  return {};
}

Result<uint64_t> file_size(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return errno_err(errno);
  if (S_ISDIR(st.st_mode)) return errno_err(EISDIR);
  return uint64_t(st.st_size);
}

namespace {

// Up to `max_bytes`; `whole` says that more than that is an error rather than cut off.
Result<std::string> read_bounded(const fs::path& p, uint64_t max_bytes, bool whole) {
  // Non-blocking at open, so a FIFO without a writer cannot hold the caller.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return errno_err(errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return errno_err(errno);
  if (!S_ISREG(st.st_mode)) return Err(kNotAFileText);
  if (whole && uint64_t(st.st_size) > max_bytes) return Err(kFileTooLargeText);
  std::string out;
  out.reserve(size_t(std::min<uint64_t>(uint64_t(st.st_size), max_bytes)));
  // Read to the end rather than to the size seen at open: a log may still be growing.
  char buf[64 * 1024];
  for (;;) {
    const size_t want = size_t(std::min<uint64_t>(sizeof buf, max_bytes - out.size() + (whole ? 1 : 0)));
    if (want == 0) break;
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_err(errno);
    }
    out.append(buf, size_t(n));
    if (out.size() > max_bytes) return Err(kFileTooLargeText);
  }
  return out;
}

}  // namespace

Result<std::string> read_file(const fs::path& p, uint64_t max_bytes) { return read_bounded(p, max_bytes, true); }

Result<std::string> read_file_head(const fs::path& p, uint64_t max_bytes) { return read_bounded(p, max_bytes, false); }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool exists_quietly(const std::string& utf8_path) {
  std::error_code ec;
  auto st = fs::symlink_status(u8path(utf8_path), ec);
  return !ec && st.type() != fs::file_type::not_found;
}

Result<void> write_file(const fs::path& p, std::string_view data) {
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return errno_err(errno);
  if (int code = write_all(fd.get(), data)) return errno_err(code);
  if (fd.close() != 0) return errno_err(errno);
  return {};
}

}  // namespace core
