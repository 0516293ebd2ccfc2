/*
 * Lists the desktop's windows with their icons and takes a thumbnail of a single one. For the
 * list, each handle is filtered, described and given an icon, which is looked up in a cache shared
 * between calls and made only on a miss. An icon arrives as two renderings, over black and over
 * white, from which its transparency is worked out before it becomes a PNG data URL. A thumbnail
 * goes through checks of the window's state first, then is printed at its final size and encoded
 * as JPEG.
 */
#include "janelas/windows.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "janelas/pictures.h"

namespace janelas {

using core::Err;
using core::Result;

IconCache ICON_CACHE;

namespace {
constexpr uint32_t kIconSide = 32;
constexpr size_t kIconBytes = size_t(kIconSide) * kIconSide * 4;
}  // namespace

// Starting from 0 keeps the result within 0 to 255 even if a channel is darker over white.
uint8_t max_channel_difference(const uint8_t* black_px, const uint8_t* white_px) {
  int d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, int(white_px[c]) - int(black_px[c]));
  return uint8_t(d);
}

// Over white, each channel gains 255 − alpha compared with black, so the difference gives alpha.
// For example, red 128 over black and 255 over white, with the others at 0 and 127, differ by 127:
// alpha is 128 and red comes back as 128 × 255 / 128 = 255. Input is blue, green, red; output is
// red, green, blue, alpha.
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
  // recover_icon_alpha indexes all 1024 pixels without checking, so both sizes must be right
  // before it is called.
  if (passes.black.size() != kIconBytes || passes.white.size() != kIconBytes) return std::nullopt;
  auto url = png_data_url(recover_icon_alpha(passes));
  if (!url) return std::nullopt;
  return *url;
}

// The outer none means the key was never stored; an inner none is a remembered failure to get an
// icon.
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

// Windows of one executable share a key, so the first one asked settles the icon for the rest.
// Lookup and store lock separately, so two threads missing the same key may both do the work.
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
  // Stored even when empty, so a window without an icon is not asked again at each listing.
  cache.store(key, icon);
  return icon;
}

namespace {

constexpr std::array<std::string_view, 4> kShellClasses = {"Progman", "WorkerW", "Shell_TrayWnd",
                                                           "Shell_SecondaryTrayWnd"};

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
  // Both styles together keep a tool window in the list, and its owner is then not considered.
  if (ex.tool_window) {
    if (!ex.app_window) return false;
  } else if (sys.has_owner(w) && !ex.app_window) {
    return false;
  }
  if (sys.process_id(w) == own_pid) return false;
  // A title made only of white space counts as no title.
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
    if (auto core_window = sys.descendant_of_class(w, "Windows.UI.Core.CoreWindow")) {
      // This second lookup replaces the frame host's id, so the path, the executable name and the
      // icon key all follow the application.
      pid = sys.process_id(*core_window);
    }
  }
  return sys.process_image_path(pid);
}

std::string_view exe_file_name(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::vector<JanelaInfo> list_windows_blocking(WindowSystem& sys, IconCache& cache) {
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
    if (!info.minimizada) {
      auto area = sys.client_area(w);
      // A window that closed since the filter ran, or has an empty client area, is left out here,
      // before any icon is asked for. The check also keeps negative sizes from turning into huge
      // unsigned ones.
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

// A window system belongs to the thread that made it, so each call makes its own; only the icon
// cache is shared.
std::vector<JanelaInfo> list_windows_blocking() {
  auto sys = make_window_system();
  return list_windows_blocking(*sys, ICON_CACHE);
}

Result<std::string> grab_window_thumb(WindowSystem& sys, uint64_t hwnd, uint32_t larg) {
  auto dpi = sys.physical_pixels();
  // The handle comes from the caller and may be stale, so existence is tested before any other
  // property.
  if (!sys.exists(hwnd)) return Err("fechada");
  // Refused before anything is drawn or sent: a minimised window stays minimised and
  // a hung one cannot hold the call.
  if (sys.is_minimized(hwnd)) return Err("minimizada");
  if (sys.is_hung(hwnd)) return Err("não responde");
  auto area = sys.client_area(hwnd);
  if (!area || area->w < 2 || area->h < 2) return Err("sem área");
  const auto cw = uint32_t(area->w);
  const auto ch = uint32_t(area->h);
  // The same size goes to print_client and to the encoder; the two must agree, since the pixel
  // buffer carries no dimensions.
  const PictureSize size = thumb_picture_size(cw, ch, larg);
  auto pixels = sys.print_client(hwnd, cw, ch, size.w, size.h);
  if (!pixels) return Err("sem retrato");
  return bgrx_jpeg_data_url(*pixels, size.w, size.h, 70);
}

Result<std::string> grab_window_thumb(uint64_t hwnd, uint32_t larg) {
  auto sys = make_window_system();
  return grab_window_thumb(*sys, hwnd, larg);
}

}  // namespace janelas
