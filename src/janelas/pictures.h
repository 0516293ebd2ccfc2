// Rectangles and pictures shared by the monitor and window code: the arithmetic of
// monitors, windows and picture sizes, and pictures as the pages receive them (data
// URLs with padded Base64).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/image.h"
#include "core/result.h"

namespace janelas {

// A rectangle in virtual-desktop pixels, right and bottom exclusive.
struct ScreenRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// A client area as measured: its top-left corner on screen and its size (a size may
// come out negative from a broken window; callers decide what that means).
struct ClientArea {
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  friend bool operator==(const ClientArea&, const ClientArea&) = default;
};

struct PictureSize {
  uint32_t w = 0;
  uint32_t h = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// Screen coordinates are signed 16-bit quantities on both systems (X11's protocol and
// the pointer messages of Win32), so no screen, and no rectangle of one, is larger.
inline constexpr uint32_t MAX_SCREEN_SIDE = 32767;

// The window reaches the monitor's edges or beyond on all four sides.
bool covers_monitor(const ScreenRect& window, const ScreenRect& monitor);

// The monitor a window belongs to: the one it overlaps most, else the closest one;
// none when there are no monitors.
std::optional<ScreenRect> nearest_monitor(const ScreenRect& window, std::span<const ScreenRect> monitors);

// A monitor preview of a w × h rectangle: larg held to 64..960, height in proportion
// (at least 1). Refuses an empty rectangle and one, or a picture, larger than any screen.
core::Result<PictureSize> preview_picture_size(uint32_t w, uint32_t h, uint32_t larg);

// A window thumbnail of a cw × ch client area: larg raised to 64, never wider than the
// client or than 640, height in proportion (at least 1).
PictureSize thumb_picture_size(uint32_t cw, uint32_t ch, uint32_t larg);

// A w × h picture of 4-byte pixels (blue, green, red, unused) as
// "data:image/jpeg;base64,...". "buffer inválido" when `bgrx` holds fewer pixels;
// the encoder's own text when it fails.
core::Result<std::string> bgrx_jpeg_data_url(std::span<const uint8_t> bgrx, uint32_t w, uint32_t h, int quality);

// An RGBA image as "data:image/png;base64,...".
core::Result<std::string> png_data_url(const core::Image& img);

}  // namespace janelas
