// The capturable top-level windows: which ones count, which executable owns each, the
// list the chooser shows with each executable's icon, and a window's thumbnail.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/image.h"
#include "core/result.h"
#include "janelas/records.h"
#include "janelas/window_system.h"

namespace janelas {

// ---- icons

// The opacity lost to a pixel: the largest rise of blue, green or red from the black
// rendering to the white one, a fall counting as none.
uint8_t max_channel_difference(const uint8_t* black_px, const uint8_t* white_px);

// The straight-alpha RGBA icon that both renderings come from.
core::Image recover_icon_alpha(const IconPasses& passes);

// "data:image/png;base64,..." of the recovered icon; none when the renderings are not
// 32 × 32 or the encoder fails.
std::optional<std::string> window_icon_data_url(const IconPasses& passes);

// Key: the owning process's image path as read, or "hwnd:{}" without one. A value of
// none (no icon could be made) is an answer too and is kept.
class IconCache {
 public:
  std::optional<std::optional<std::string>> lookup(const std::string& key);
  void store(const std::string& key, std::optional<std::string> icon);

 private:
  std::mutex mu_;  // guards map_; held for one lookup or one insertion only
  // Absent until the first insertion, then kept to the end of the process.
  std::unordered_map<std::string, std::optional<std::string>>* map_ = nullptr;
};

extern IconCache ICON_CACHE;

// The icon of one window: from the cache, or made from the first source that gives an
// icon and then remembered. The lock is never held while the window is asked.
std::optional<std::string> cached_window_icon(WindowSystem& sys, IconCache& cache, uint64_t w,
                                              const std::optional<std::string>& image_path);

// ---- the list

// A window a user could mean to record: visible, not cloaked, on the taskbar, not the
// program's own, titled, and not the desktop or the taskbar itself.
bool is_listable_window(WindowSystem& sys, uint64_t w, uint32_t own_pid);

// The full image path of the process behind the window. A UWP frame reports the
// process of its core window child when it has one.
std::optional<std::string> window_process_path(WindowSystem& sys, uint64_t w, const std::string& class_name);

// The text after the last backslash or slash (the whole text when it has neither).
std::string_view exe_file_name(std::string_view path);

std::vector<JanelaInfo> list_windows_blocking(WindowSystem& sys, IconCache& cache);
// With the system's windows and ICON_CACHE; runs on the calling thread.
std::vector<JanelaInfo> list_windows_blocking();

// ---- thumbnails

// "data:image/jpeg;base64,..." at a width of `larg` raised to 64 and held to the client
// width and 640; else "fechada", "minimizada", "não responde", "sem área",
// "sem retrato", "buffer inválido" or the encoder's text. Never waits on a window that
// does not answer.
core::Result<std::string> grab_window_thumb(WindowSystem& sys, uint64_t hwnd, uint32_t larg);
core::Result<std::string> grab_window_thumb(uint64_t hwnd, uint32_t larg);

}  // namespace janelas
