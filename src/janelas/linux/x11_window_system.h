// The X11 window system: client windows of the window manager (or the top-level tree
// when there is none), their EWMH and ICCCM properties, and their own pixels.
#pragma once

#include <X11/Xlib.h>

#include "janelas/linux/x11_connection.h"
#include "janelas/window_system.h"

namespace janelas {

class X11WindowSystem : public WindowSystem {
 public:
  // `d` may be null (no display): then there are no windows.
  explicit X11WindowSystem(x11::DisplayPtr d);

  std::unique_ptr<ThreadDpiScope> physical_pixels() override;
  uint32_t own_process_id() override;
  std::vector<uint64_t> top_level_windows() override;
  bool exists(uint64_t w) override;
  bool is_visible(uint64_t w) override;
  bool is_cloaked(uint64_t w) override;
  ExStyle ex_style(uint64_t w) override;
  bool has_owner(uint64_t w) override;
  uint32_t process_id(uint64_t w) override;
  std::string title(uint64_t w) override;
  std::string class_name(uint64_t w) override;
  std::optional<uint64_t> descendant_of_class(uint64_t w, const std::string& class_name) override;
  std::optional<std::string> process_image_path(uint32_t pid) override;
  bool is_minimized(uint64_t w) override;
  bool is_hung(uint64_t w) override;
  std::optional<ClientArea> client_area(uint64_t w) override;
  std::optional<ScreenRect> window_rect(uint64_t w) override;
  std::optional<ScreenRect> nearest_monitor_rect(uint64_t w) override;
  IconAttempt icon(uint64_t w, IconSource source, const std::string& image_path) override;
  std::optional<std::vector<uint8_t>> print_client(uint64_t w, uint32_t cw, uint32_t ch, uint32_t tw,
                                                   uint32_t th) override;
  void restore(uint64_t w) override;
  void set_foreground(uint64_t w) override;
  void bring_to_top(uint64_t w) override;

 private:
  std::optional<XWindowAttributes> attributes(Window w);
  std::vector<Atom> atoms_of(Window w, const char* property);
  bool has_atom(Window w, const char* property, const char* value);
  std::optional<long> wm_state(Window w);
  // The window's ancestor that is a child of the root (its frame under a manager).
  Window frame_of(Window w);
  Window client_of(Window top);
  void send_active_window(Window w);

  x11::DisplayPtr d_;
  Window root_ = None;
};

}  // namespace janelas
