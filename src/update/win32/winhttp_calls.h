// The two WinHTTP calls whose answers decide how a session is set up, behind pointers
// so that a test can make them fail: opening the session (the proxy the user's system
// names, or the registry's static one on a system before 8.1) and setting an option.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include "core/result.h"

namespace update::win32 {

struct WinHttpCalls {
  HINTERNET(WINAPI* open)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD) = WinHttpOpen;
  BOOL(WINAPI* set_option)(HINTERNET, DWORD, LPVOID, DWORD) = WinHttpSetOption;
};
// What https_get calls; tests swap members and put them back.
WinHttpCalls& winhttp_calls();

// A session on the system's own proxy settings (proxy, automatic configuration script,
// discovery): WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, which systems before Windows 8.1 do not
// know; there the registry's configuration is what they have.
HINTERNET open_session(const wchar_t* agent);

}  // namespace update::win32
