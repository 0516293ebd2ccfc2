// The system's message text for an error code, for code under win32/: what
// os_error_text reads, and what a module with its own message table (WinHTTP) is asked.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace core::win32 {

// The message for `code` in UTF-8 without its line break, looked up in `module`'s table
// first when one is given, then the system's; none when neither has one.
std::optional<std::string> system_message(DWORD code, HMODULE module = nullptr);

}  // namespace core::win32
