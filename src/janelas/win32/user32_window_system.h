// The Win32 window system: user32 for windows and their properties, DWM for
// cloaking, GDI for pictures, the shell for file icons.
#pragma once

#include "janelas/win32/hwnd_value.h"
#include "janelas/window_system.h"

namespace janelas {

class User32WindowSystem : public WindowSystem {
 public:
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
};

namespace win32 {
// The EnumWindows callback: appends every handle to the std::vector<uint64_t> at
// `lparam` and always asks for more.
BOOL CALLBACK collect_window_handle(HWND hwnd, LPARAM lparam);
// A window's title, empty when it has none.
std::string window_title(HWND hwnd);
// A window's class name (256-character buffer), empty when it cannot be read.
std::string window_class(HWND hwnd);
}  // namespace win32

}  // namespace janelas
