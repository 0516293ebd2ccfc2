#include <cerrno>
#include <cstring>

#include "core/os_error.h"

namespace core {

std::string os_error_text(int code) {
  char buf[256];
  buf[0] = 0;
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg ? msg : buf) + " (os error " + std::to_string(code) + ")";
}

int last_os_error() { return errno; }

bool is_access_denied(int code) { return code == EACCES || code == EPERM; }

bool is_already_exists(int code) { return code == EEXIST; }

}  // namespace core
