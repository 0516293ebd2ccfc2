// Where the tracker gets the cursor from: the physical cursor position, a window's
// client area on the desktop, and the low-level button events of the whole desktop.
// One system implementation per platform (Win32: GetPhysicalCursorPos and a
// WH_MOUSE_LL hook thread; X11: the pointer position and XInput2 raw button events);
// tests install a scripted one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace recording {

struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// A window's client area in physical desktop pixels.
struct ClientArea {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The six button messages that are recorded; double clicks and every other mouse
// message are not.
enum class ButtonMessage { left_down, left_up, right_down, right_up, middle_down, middle_up };

class CursorSource {
 public:
  virtual ~CursorSource() = default;
  // Safe from any thread.
  virtual std::optional<ScreenPoint> physical_cursor_pos() = 0;
  // None when the window is minimised, gone, or its client area cannot be read.
  virtual std::optional<ClientArea> client_area(uint64_t window) = 0;
  // Starts the thread that delivers button messages to `sink` for the rest of the
  // process. Called at most once. `sink` must return quickly.
  virtual void start_button_thread(std::function<void(ButtonMessage)> sink) = 0;
};

// The system's source (defined once per platform).
std::unique_ptr<CursorSource> make_cursor_source();

// The source the tracker uses: the system's, made on first use, unless a test installed
// another first.
CursorSource& cursor_source();
void install_cursor_source(std::shared_ptr<CursorSource> source);

}  // namespace recording
