// The cursor on Windows: GetPhysicalCursorPos, a window's client area in physical pixels
// (read per-monitor DPI aware), and a WH_MOUSE_LL hook on a thread with its own message
// loop for the desktop's button presses and releases.
#include <windows.h>

#include <memory>

#include "core/panic.h"
#include "core/thread.h"
#include "core/win32/gdi_handles.h"
#include "recording/cursor_source.h"

namespace recording {

namespace {

struct HookDeleter {
  void operator()(HHOOK h) const {
    if (h) UnhookWindowsHookEx(h);
  }
};
using HookPtr = std::unique_ptr<std::remove_pointer_t<HHOOK>, HookDeleter>;

// Set once, before the hook thread starts; read only by the hook procedure.
std::function<void(ButtonMessage)>* g_sink = nullptr;

std::optional<ButtonMessage> message_of(WPARAM msg) {
  switch (msg) {
    case WM_LBUTTONDOWN: return ButtonMessage::left_down;
    case WM_LBUTTONUP: return ButtonMessage::left_up;
    case WM_RBUTTONDOWN: return ButtonMessage::right_down;
    case WM_RBUTTONUP: return ButtonMessage::right_up;
    case WM_MBUTTONDOWN: return ButtonMessage::middle_down;
    case WM_MBUTTONUP: return ButtonMessage::middle_up;
    default: return std::nullopt;  // moves, wheels and double-click messages
  }
}

LRESULT CALLBACK mouse_hook_proc(int code, WPARAM wparam, LPARAM lparam) {
  // A C callback edge: nothing may unwind through the system's hook chain.
  try {
    if (code >= 0 && g_sink) {
      if (auto m = message_of(wparam)) (*g_sink)(*m);
    }
  } catch (...) {
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

void mouse_hook_loop() {
  // The installation's result is not examined: without the hook there are no clicks.
  HookPtr hook(SetWindowsHookExW(WH_MOUSE_LL, mouse_hook_proc, GetModuleHandleW(nullptr), 0));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class User32CursorSource : public CursorSource {
 public:
  std::optional<ScreenPoint> physical_cursor_pos() override {
    POINT p{};
    if (!GetPhysicalCursorPos(&p)) return std::nullopt;
    return ScreenPoint{int32_t(p.x), int32_t(p.y)};
  }

  std::optional<ClientArea> client_area(uint64_t window) override {
    HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
    if (IsIconic(hwnd)) return std::nullopt;
    core::win32::ThreadDpiAwareness dpi;  // client rectangles in physical pixels
    RECT rc{};
    POINT origin{0, 0};
    if (!GetClientRect(hwnd, &rc) || !ClientToScreen(hwnd, &origin)) return std::nullopt;
    return ClientArea{int32_t(origin.x), int32_t(origin.y), int32_t(rc.right - rc.left),
                      int32_t(rc.bottom - rc.top)};
  }

  void start_button_thread(std::function<void(ButtonMessage)> sink) override {
    g_sink = new std::function<void(ButtonMessage)>(std::move(sink));  // lives to the end
    // Never stopped: the hook serves every take of the process.
    core::Thread::start("recording::mouse_hook", mouse_hook_loop);
  }
};

}  // namespace

std::unique_ptr<CursorSource> make_cursor_source() { return std::make_unique<User32CursorSource>(); }

}  // namespace recording
