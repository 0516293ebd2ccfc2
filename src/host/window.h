// A configured window with its one web view, as the framework's users see it. Every
// member is for the UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/image.h"
#include "core/result.h"

namespace host {

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual core::Result<void> show() = 0;
  virtual core::Result<void> hide() = 0;
  virtual core::Result<void> unminimize() = 0;
  virtual core::Result<void> set_focus() = 0;
  virtual bool is_visible() const = 0;
  virtual core::Result<void> set_icon(const core::Image& icon) = 0;

  // Physical values are desktop pixels; logical ones are scaled by `scale_factor`.
  virtual core::Result<void> set_position(double x, double y, bool physical) = 0;
  virtual core::Result<void> set_size(double width, double height, bool physical) = 0;
  virtual std::pair<int, int> outer_size() const = 0;      // physical
  virtual std::pair<int, int> outer_position() const = 0;  // physical
  virtual double scale_factor() const = 0;
  virtual core::Result<void> set_ignore_cursor_events(bool ignore) = 0;
  virtual core::Result<void> set_always_on_top(bool on_top) = 0;
  // Moves the window with the mouse button that is down in its page.
  virtual core::Result<void> start_dragging() = 0;

  // HWND value on Windows, X window id on X11.
  virtual std::optional<uint64_t> native_handle() const = 0;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Moved, Destroyed };
  Kind kind = Kind::CloseRequested;
  bool focused = false;  // Focused: gained (true) or lost
  int x = 0, y = 0;      // Moved: new outer position, physical
  // CloseRequested: a listener that sets this keeps the window.
  bool prevent_close = false;
};

}  // namespace host
