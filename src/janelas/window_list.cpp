/*
 * Builds the list of windows to choose from. Each top-level handle passes the filter, then gets
 * its class, executable, client area, title, full-screen flag and icon, in the order the system
 * enumerates them. All desktop access goes through the WindowSystem passed in, and icons come
 * through the cache passed in; the overload without parameters supplies the real ones.
 */
#include "janelas/window_list.h"

#include <array>

#include "core/text.h"

namespace janelas {

namespace {

constexpr std::array<std::string_view, 4> kShellClasses = {"Progman", "WorkerW", "Shell_TrayWnd",
                                                           "Shell_SecondaryTrayWnd"};

// Compares the outer window rectangle, not the client area. If either rectangle cannot be read,
// the window counts as not full screen.
bool full_screen(WindowSystem& sys, uint64_t w) {
  auto monitor = sys.nearest_monitor_rect(w);
  if (!monitor) return false;
  auto rect = sys.window_rect(w);
  return rect && covers_monitor(*rect, *monitor);
}

}  // namespace

bool is_listable_window(WindowSystem& sys, uint64_t w, uint32_t own_pid) {
  if (!sys.is_visible(w)) return false;
  if (sys.is_cloaked(w)) return false;
  const ExStyle ex = sys.ex_style(w);
  // A tool window or an owned window is kept only when it also carries the app-window style, which
  // forces it onto the taskbar.
  if (ex.tool_window) {
    if (!ex.app_window) return false;
  } else if (sys.has_owner(w) && !ex.app_window) {
    return false;
  }
  if (sys.process_id(w) == own_pid) return false;
  if (core::trim_unicode_ws(sys.title(w)).empty()) return false;
  const std::string cls = sys.class_name(w);
  for (auto shell : kShellClasses) {
    if (cls == shell) return false;
  }
  return true;
}

std::optional<std::string> window_process_path(WindowSystem& sys, uint64_t w, const std::string& class_name) {
  uint32_t pid = sys.process_id(w);
  // A UWP frame belongs to the frame host; the application lives in its core window.
  if (class_name == "ApplicationFrameWindow") {
    // Without a core window the frame's own process id stays in use.
    if (auto core_window = sys.descendant_of_class(w, "Windows.UI.Core.CoreWindow")) {
      pid = sys.process_id(*core_window);
    }
  }
  return sys.process_image_path(pid);
}

// "C:\Apps\a.exe" gives "a.exe", and a path ending in a separator gives an empty view. The result
// points into `path` and must not outlive it.
std::string_view exe_file_name(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::vector<JanelaInfo> list_windows_blocking(WindowSystem& sys, IconCache& cache) {
  // Held until the function returns, so the rectangles compared for full screen are in the same
  // units.
  auto dpi = sys.physical_pixels();
  const uint32_t own_pid = sys.own_process_id();
  std::vector<JanelaInfo> out;
  for (uint64_t w : sys.top_level_windows()) {
    if (!is_listable_window(sys, w, own_pid)) continue;
    JanelaInfo info;
    info.hwnd = w;
    info.classe = sys.class_name(w);
    const auto path = window_process_path(sys, w, info.classe);
    if (path) info.exe = std::string(exe_file_name(*path));
    info.minimizada = sys.is_minimized(w);
    // A minimised window has no useful client area, so it is listed with its position and size
    // left at their defaults.
    if (!info.minimizada) {
      auto area = sys.client_area(w);
      if (!area || area->w <= 0 || area->h <= 0) continue;
      info.x = area->x;
      info.y = area->y;
      info.w = uint32_t(area->w);
      info.h = uint32_t(area->h);
    }
    info.titulo = sys.title(w);
    info.tela_cheia = !info.minimizada && full_screen(sys, w);
    info.icone = cached_window_icon(sys, cache, w, path);
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<JanelaInfo> list_windows_blocking() {
  auto sys = make_window_system();
  return list_windows_blocking(*sys, ICON_CACHE);
}

}  // namespace janelas
