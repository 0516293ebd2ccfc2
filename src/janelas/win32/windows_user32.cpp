// Top-level windows through user32 and DWM.
#include <windows.h>
#include <dwmapi.h>

#include <string>

#include "core/win32/gdi_handles.h"
#include "core/win32/unique_handle.h"
#include "core/win32/wide.h"
#include "janelas/win32/user32_window_system.h"

namespace janelas {

using win32::to_hwnd;

namespace win32 {

// A handle that cannot be appended is dropped, and the enumeration still goes on to the next
// window.
BOOL CALLBACK collect_window_handle(HWND hwnd, LPARAM lparam) {
  // Called by user32: nothing may unwind through it.
  try {
    reinterpret_cast<std::vector<uint64_t>*>(lparam)->push_back(from_hwnd(hwnd));
  } catch (...) {
  }
  return TRUE;
}

std::string window_title(HWND hwnd) {
  const int len = GetWindowTextLengthW(hwnd);
  if (len <= 0) return {};
  // One character more than the reported length, for the terminator: a title of 5 characters needs
  // a buffer of 6.
  std::wstring buf(size_t(len) + 1, L'\0');
  const int n = GetWindowTextW(hwnd, buf.data(), len + 1);
  // The title can change between the two calls, and the reported length may exceed the real one,
  // so the text is cut at the count of characters actually copied.
  if (n <= 0) return {};
  return core::win32::from_wide(std::wstring_view(buf.data(), size_t(n)));
}

std::string window_class(HWND hwnd) {
  wchar_t buf[256];
  const int n = GetClassNameW(hwnd, buf, 256);
  if (n <= 0) return {};
  return core::win32::from_wide(std::wstring_view(buf, size_t(n)));
}

}  // namespace win32

namespace {

// The member does all the work: it is constructed and destroyed with this object. As the setting
// belongs to a thread, the object must end on the thread that made it.
class DpiScope : public ThreadDpiScope {
  core::win32::ThreadDpiAwareness awareness_;
};

// Passed by address through LPARAM. `wanted` borrows the caller's string, which must outlive the
// enumeration; `found` stays null when no window matches.
struct CoreWindowSearch {
  const std::wstring* wanted;
  HWND found = nullptr;
};

// The EnumChildWindows callback: stops at the first window of the wanted class.
BOOL CALLBACK find_core_window_child(HWND hwnd, LPARAM lparam) {
  auto* search = reinterpret_cast<CoreWindowSearch*>(lparam);
  wchar_t buf[256];
  const int n = GetClassNameW(hwnd, buf, 256);
  // The comparison is exact, including case, and a window whose class cannot be read is passed
  // over.
  if (n > 0 && std::wstring_view(buf, size_t(n)) == *search->wanted) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

std::unique_ptr<ThreadDpiScope> User32WindowSystem::physical_pixels() { return std::make_unique<DpiScope>(); }

uint32_t User32WindowSystem::own_process_id() { return GetCurrentProcessId(); }

std::vector<uint64_t> User32WindowSystem::top_level_windows() {
  std::vector<uint64_t> handles;
  // EnumWindows runs every callback before it returns, so pointing it at a local vector is sound.
  // Its result is not looked at: after a failure the list holds whatever was collected.
  EnumWindows(&win32::collect_window_handle, reinterpret_cast<LPARAM>(&handles));
  return handles;
}

bool User32WindowSystem::exists(uint64_t w) { return IsWindow(to_hwnd(w)); }

bool User32WindowSystem::is_visible(uint64_t w) { return IsWindowVisible(to_hwnd(w)); }

bool User32WindowSystem::is_cloaked(uint64_t w) {
  DWORD cloaked = 0;
  const HRESULT hr = DwmGetWindowAttribute(to_hwnd(w), DWMWA_CLOAKED, &cloaked, sizeof cloaked);
  return SUCCEEDED(hr) && cloaked != 0;
}

ExStyle User32WindowSystem::ex_style(uint64_t w) {
  // A failed call returns 0, which reads as neither style being set.
  const LONG_PTR ex = GetWindowLongPtrW(to_hwnd(w), GWL_EXSTYLE);
  return ExStyle{(ex & WS_EX_TOOLWINDOW) != 0, (ex & WS_EX_APPWINDOW) != 0};
}

bool User32WindowSystem::has_owner(uint64_t w) { return GetWindow(to_hwnd(w), GW_OWNER) != nullptr; }

uint32_t User32WindowSystem::process_id(uint64_t w) {
  // Preset so that a handle that no longer names a window reports 0.
  DWORD pid = 0;
  GetWindowThreadProcessId(to_hwnd(w), &pid);
  return pid;
}

std::string User32WindowSystem::title(uint64_t w) { return win32::window_title(to_hwnd(w)); }

std::string User32WindowSystem::class_name(uint64_t w) { return win32::window_class(to_hwnd(w)); }

std::optional<uint64_t> User32WindowSystem::descendant_of_class(uint64_t w, const std::string& class_name) {
  const std::wstring wanted = core::win32::to_wide(class_name);
  CoreWindowSearch search{&wanted};
  // This call walks grandchildren and deeper windows too. Its return value says nothing useful
  // here, so `found` alone decides the result.
  EnumChildWindows(to_hwnd(w), &find_core_window_child, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return std::nullopt;
  return win32::from_hwnd(search.found);
}

std::optional<std::string> User32WindowSystem::process_image_path(uint32_t pid) {
  // The limited right is enough for reading the image path and is granted for many processes that
  // refuse fuller access. The handle is closed on each way out.
  core::win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  wchar_t buf[1024];
  // In and out: the buffer's capacity in characters going in, the path's length without terminator
  // coming out. A path that does not fit makes the call fail and gives none.
  DWORD size = 1024;
  if (!QueryFullProcessImageNameW(process.get(), 0, buf, &size)) return std::nullopt;
  return core::win32::from_wide(std::wstring_view(buf, size));
}

bool User32WindowSystem::is_minimized(uint64_t w) { return IsIconic(to_hwnd(w)); }

bool User32WindowSystem::is_hung(uint64_t w) { return IsHungAppWindow(to_hwnd(w)); }

// GetClientRect measures from the client area's own corner, so it gives only the size; the
// position comes from converting the point (0, 0) to screen coordinates. This method sets the
// thread's DPI awareness itself, whereas window_rect and nearest_monitor_rect measure under
// whatever the caller has in force.
std::optional<ClientArea> User32WindowSystem::client_area(uint64_t w) {
  core::win32::ThreadDpiAwareness awareness;
  RECT rc{};
  POINT origin{0, 0};
  if (!GetClientRect(to_hwnd(w), &rc) || !ClientToScreen(to_hwnd(w), &origin)) return std::nullopt;
  return ClientArea{origin.x, origin.y, rc.right - rc.left, rc.bottom - rc.top};
}

std::optional<ScreenRect> User32WindowSystem::window_rect(uint64_t w) {
  RECT rc{};
  if (!GetWindowRect(to_hwnd(w), &rc)) return std::nullopt;
  return ScreenRect{rc.left, rc.top, rc.right, rc.bottom};
}

std::optional<ScreenRect> User32WindowSystem::nearest_monitor_rect(uint64_t w) {
  // A window lying outside every monitor still gets the closest one.
  const HMONITOR monitor = MonitorFromWindow(to_hwnd(w), MONITOR_DEFAULTTONEAREST);
  if (!monitor) return std::nullopt;
  MONITORINFO mi{};
  // GetMonitorInfoW needs the structure's size filled in before the call.
  mi.cbSize = sizeof mi;
  if (!GetMonitorInfoW(monitor, &mi)) return std::nullopt;
  return ScreenRect{mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right, mi.rcMonitor.bottom};
}

void User32WindowSystem::restore(uint64_t w) { ShowWindow(to_hwnd(w), SW_RESTORE); }
void User32WindowSystem::set_foreground(uint64_t w) { SetForegroundWindow(to_hwnd(w)); }
void User32WindowSystem::bring_to_top(uint64_t w) { BringWindowToTop(to_hwnd(w)); }

std::unique_ptr<WindowSystem> make_window_system() { return std::make_unique<User32WindowSystem>(); }

}  // namespace janelas
