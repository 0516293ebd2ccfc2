// The export style as the main page sends it, and the working values the exporter
// derives from it. Every field is optional; JSON null counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "recording/track_file.h"

namespace exporter {

using core::json::Json;

struct StyleIn {
  std::optional<uint8_t> shape;
  std::optional<std::string> color;
  std::optional<bool> outline;
  std::optional<bool> shadow;
  std::optional<uint8_t> click_style;
  std::optional<double> smooth_time;
  std::optional<bool> double_fps;
  std::optional<uint8_t> motion_engine;
  std::optional<int32_t> cursor_lead_ms;
  std::optional<uint32_t> trim_in_ms;
  std::optional<uint32_t> trim_out_ms;
  std::optional<std::vector<recording::TrackZoom>> zooms;  // tracker ms, like the track's
  std::optional<std::vector<recording::TrackHolo>> holos;

  static core::Result<StyleIn> read_json(const Json& v);
};

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kDefaultCursorColor{250, 250, 252};

// The look of the drawn cursor and of the click effect.
struct CursorLook {
  uint8_t shape = 0;  // 0..3
  Rgb color = kDefaultCursorColor;
  bool outline = true;
  bool shadow = true;
  uint8_t click_style = 1;  // 0..6, 0 = no effect
};

// "#rrggbb" with any number of leading "#"; anything else gives the default colour.
Rgb parse_style_color(const std::optional<std::string>& text);
CursorLook resolve_look(const StyleIn& s);

// Smoothing time in seconds as the motion engines use it: 0.12 when absent, then
// limited to 0.02..1.
double smooth_time_of(const StyleIn& s);
// Cursor lead in ms, limited to -500..500.
double cursor_lead_of(const StyleIn& s);

}  // namespace exporter
