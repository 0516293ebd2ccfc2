// The desktop's top-level windows as the capture targets see them: enumeration, the
// properties the window filter reads, measurements, icons, a window's own picture and
// the calls that bring a window back. One implementation per system (user32/GDI/DWM on
// Windows, Xlib on Linux); tests script a desktop of their own.
//
// The interface is shaped around Win32's ideas, the product's own system: a flat list of
// top-level windows with a class and an owning executable, client rectangles, minimised
// and cloaked states, and a window's picture printed on request. The Xlib side maps
// X11's tree of windows and its properties onto those ideas.
//
// A handle is the window's value as the pages see it (HWND value, X window id). An
// object belongs to the thread that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "janelas/pictures.h"

namespace janelas {

struct ExStyle {
  bool tool_window = false;  // kept off the taskbar
  bool app_window = false;   // forced onto the taskbar
};

enum class IconSource {
  WindowMessage,   // the icon the window answers for (within a short timeout)
  WindowClass,     // the icon of the window's class
  ExecutableFile,  // the icon of the executable file (only with an image path)
};

// The icon drawn at 32 × 32 over black and over white: 1024 pixels each, 4 bytes a
// pixel (blue, green, red, unused), rows top-down.
struct IconPasses {
  std::vector<uint8_t> black;
  std::vector<uint8_t> white;
};

struct IconAttempt {
  bool found = false;                 // the source gave an icon
  std::optional<IconPasses> passes;  // none when that icon could not be drawn
};

// Keeps the calling thread measuring in physical pixels while it lives; what was in
// force before comes back when it ends.
class ThreadDpiScope {
 public:
  virtual ~ThreadDpiScope() = default;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  virtual std::unique_ptr<ThreadDpiScope> physical_pixels() = 0;

  virtual uint32_t own_process_id() = 0;
  // Every top-level window, front to back.
  virtual std::vector<uint64_t> top_level_windows() = 0;

  virtual bool exists(uint64_t w) = 0;
  virtual bool is_visible(uint64_t w) = 0;
  // Hidden by the system while reporting itself visible (another virtual desktop);
  // false when that cannot be read.
  virtual bool is_cloaked(uint64_t w) = 0;
  virtual ExStyle ex_style(uint64_t w) = 0;
  virtual bool has_owner(uint64_t w) = 0;
  // 0 when unknown.
  virtual uint32_t process_id(uint64_t w) = 0;
  // Empty when it has none or it cannot be read.
  virtual std::string title(uint64_t w) = 0;
  virtual std::string class_name(uint64_t w) = 0;
  // The first child or descendant window of that class, in the system's order.
  virtual std::optional<uint64_t> descendant_of_class(uint64_t w, const std::string& class_name) = 0;
  virtual std::optional<std::string> process_image_path(uint32_t pid) = 0;

  virtual bool is_minimized(uint64_t w) = 0;
  virtual bool is_hung(uint64_t w) = 0;
  // The client area in physical pixels; none when it cannot be measured.
  virtual std::optional<ClientArea> client_area(uint64_t w) = 0;
  virtual std::optional<ScreenRect> window_rect(uint64_t w) = 0;
  // The full rectangle (not the work area) of the monitor nearest to the window.
  virtual std::optional<ScreenRect> nearest_monitor_rect(uint64_t w) = 0;

  virtual IconAttempt icon(uint64_t w, IconSource source, const std::string& image_path) = 0;

  // Lets the window draw its own cw × ch client area, even where others cover it, and
  // scales it onto tw × th (rows top-down, blue, green, red, unused); none when the
  // window did not draw itself or the picture cannot be read back.
  virtual std::optional<std::vector<uint8_t>> print_client(uint64_t w, uint32_t cw, uint32_t ch, uint32_t tw,
                                                           uint32_t th) = 0;

  // Results are ignored by the callers: the system may refuse any of them.
  virtual void restore(uint64_t w) = 0;
  virtual void set_foreground(uint64_t w) = 0;
  virtual void bring_to_top(uint64_t w) = 0;
};

std::unique_ptr<WindowSystem> make_window_system();

}  // namespace janelas
