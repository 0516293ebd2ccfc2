// Capture-target records as they cross between the pages and the native side, and
// between a take and its track file. Geometry is in physical pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace janelas {

using core::json::Json;

struct MonitorGeom {
  uint32_t adapter = 0;
  uint32_t output = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;

  static core::Result<MonitorGeom> read_json(const Json& v);
  friend bool operator==(const MonitorGeom&, const MonitorGeom&) = default;
};
void to_json(Json& j, const MonitorGeom& m);

struct MonitorInfo {
  MonitorGeom geom;
  bool primary = false;
  std::string gpu;  // "NVIDIA", "Intel", "AMD" or "GPU"
  uint32_t hz = 60;
  // As OutputDesc has it; for the capture only, not part of the pages' record.
  uint32_t rotation = 0;
};
void to_json(Json& j, const MonitorInfo& m);

struct Region {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;

  static core::Result<Region> read_json(const Json& v);
  friend bool operator==(const Region&, const Region&) = default;
};

struct JanelaAlvo {
  uint64_t hwnd = 0;
  std::string exe;
  std::string classe;
  std::string titulo;

  static core::Result<JanelaAlvo> read_json(const Json& v);
  friend bool operator==(const JanelaAlvo&, const JanelaAlvo&) = default;
};

struct JanelaInfo {
  uint64_t hwnd = 0;
  std::string titulo;
  std::string exe;
  std::string classe;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  bool minimizada = false;
  bool tela_cheia = false;
  std::optional<std::string> icone;  // "data:image/png;base64,..."
};
void to_json(Json& j, const JanelaInfo& w);

}  // namespace janelas
