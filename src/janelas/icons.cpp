#include "janelas/icons.h"

#include <algorithm>

#include "janelas/picture.h"

namespace janelas {

IconCache ICON_CACHE;

namespace {
constexpr uint32_t kIconSide = 32;
constexpr size_t kIconBytes = size_t(kIconSide) * kIconSide * 4;
}  // namespace

uint8_t max_channel_difference(const uint8_t* black_px, const uint8_t* white_px) {
  int d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, int(white_px[c]) - int(black_px[c]));
  return uint8_t(d);
}

core::Image recover_icon_alpha(const IconPasses& passes) {
  core::Image img(kIconSide, kIconSide);
  for (size_t i = 0; i < size_t(kIconSide) * kIconSide; ++i) {
    const uint8_t* b = &passes.black[i * 4];
    const uint8_t* w = &passes.white[i * 4];
    const unsigned alpha = 255u - max_channel_difference(b, w);
    uint8_t* out = &img.rgba[i * 4];
    if (alpha == 0) continue;  // untouched by the icon: transparent black
    // Over black a pixel shows colour × alpha / 255; dividing gives the colour back.
    out[0] = uint8_t(std::min(255u, b[2] * 255u / alpha));
    out[1] = uint8_t(std::min(255u, b[1] * 255u / alpha));
    out[2] = uint8_t(std::min(255u, b[0] * 255u / alpha));
    out[3] = uint8_t(alpha);
  }
  return img;
}

std::optional<std::string> window_icon_data_url(const IconPasses& passes) {
  if (passes.black.size() != kIconBytes || passes.white.size() != kIconBytes) return std::nullopt;
  auto url = png_data_url(recover_icon_alpha(passes));
  if (!url) return std::nullopt;
  return *url;
}

std::optional<std::optional<std::string>> IconCache::lookup(const std::string& key) {
  std::lock_guard<std::mutex> l(mu_);
  if (!map_) return std::nullopt;
  auto it = map_->find(key);
  if (it == map_->end()) return std::nullopt;
  return it->second;
}

void IconCache::store(const std::string& key, std::optional<std::string> icon) {
  std::lock_guard<std::mutex> l(mu_);
  // Never freed: listings on pool threads may still run while the process exits.
  if (!map_) map_ = new std::unordered_map<std::string, std::optional<std::string>>();
  (*map_)[key] = std::move(icon);  // a concurrent listing's result for the key is replaced
}

std::optional<std::string> cached_window_icon(WindowSystem& sys, IconCache& cache, uint64_t w,
                                              const std::optional<std::string>& image_path) {
  const std::string key = image_path ? *image_path : "hwnd:" + std::to_string(w);
  if (auto hit = cache.lookup(key)) return *hit;

  std::optional<std::string> icon;
  for (IconSource source : {IconSource::WindowMessage, IconSource::WindowClass, IconSource::ExecutableFile}) {
    if (source == IconSource::ExecutableFile && !image_path) break;
    IconAttempt attempt = sys.icon(w, source, image_path.value_or(std::string()));
    if (!attempt.found) continue;
    // The first icon found is the answer; if it cannot be drawn the later sources are
    // not asked.
    if (attempt.passes) icon = window_icon_data_url(*attempt.passes);
    break;
  }
  cache.store(key, icon);
  return icon;
}

}  // namespace janelas
