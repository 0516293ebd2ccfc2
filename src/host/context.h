// What the application is made of, as the framework receives it before any window
// exists: identity, the window table, the permission list, plugin settings, the default
// window icon and the compiled-in page files. The program's context (src/context/)
// fills it from constants; the framework only reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/image.h"
#include "core/json.h"
#include "host/acl.h"

namespace host {

// One configured window and its web view. Sizes and positions in logical pixels.
struct JanelaConfig {
  std::string label;
  std::string url;    // page path relative to the page origin
  std::string title;  // empty: the framework's default title
  double width = 800;
  double height = 600;
  std::optional<double> x, y;
  std::optional<double> min_width, min_height;
  bool create = true;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  // The page's own background colour (0xRRGGBB), shown by an opaque window's web view
  // until the page paints.
  uint32_t background = 0xFFFFFF;
  bool visible = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool drag_drop_enabled = true;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string author;
  std::string package_name;
};

// The compiled-in page files, looked up by absolute path ("/index.html").
// Safe from any thread.
class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  virtual std::optional<std::string> get(std::string_view key) const = 0;
};

struct AppContext {
  Identity identity;
  std::vector<JanelaConfig> windows;  // table order is creation order
  AllowList acl;
  core::json::Json plugin_settings = core::json::Json::object();
  std::optional<core::Image> default_window_icon;
  std::shared_ptr<const AssetProvider> assets;
  bool global_script_object = true;

  const JanelaConfig* window(std::string_view label) const {
    for (const auto& w : windows)
      if (w.label == label) return &w;
    return nullptr;
  }
};

}  // namespace host
