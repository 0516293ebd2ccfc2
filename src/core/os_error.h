// The system's own description of an error, in UTF-8: its message text followed by
// " (os error N)", the form every error text of the program uses.
#pragma once

#include <string>

namespace core {

// errno on POSIX, GetLastError()/Win32 error codes on Windows.
std::string os_error_text(int code);
// The calling thread's last error (errno, or GetLastError() on Windows).
int last_os_error();
// The error number that means "access denied" on this system (EACCES or ERROR_ACCESS_DENIED).
bool is_access_denied(int code);
// The error number that means "a file of that name already exists".
bool is_already_exists(int code);

}  // namespace core
