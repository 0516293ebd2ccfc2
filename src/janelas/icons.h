// Window icons: the 32 × 32 PNG made from an icon drawn over black and over white, and
// the process-wide cache that makes each executable's icon once.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/image.h"
#include "janelas/window_system.h"

namespace janelas {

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

}  // namespace janelas
