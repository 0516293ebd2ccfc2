/*
 * Assembles the host::AppContext from constants, build settings and the page table passed in.
 * build_app_context() fills it field by field from the helpers here and the window and permission
 * tables, and app_context_thread() only forwards to it. Compilation stops when either updater
 * setting is undefined.
 */
#include "context/app_context.h"

#include <memory>

namespace context {

namespace {

#ifndef ONDARA_UPDATE_ENDPOINT
#error "ONDARA_UPDATE_ENDPOINT is a build setting (see src/context/CMakeLists.txt)"
#endif
#ifndef ONDARA_UPDATE_PUBKEY
#error "ONDARA_UPDATE_PUBKEY is a build setting (see src/context/CMakeLists.txt)"
#endif

host::Identity identity() {
  return host::Identity{
      kProductName, kVersion, kIdentifier, "OndaraRec — gravador de tela", "you", "ondararec",
  };
}

}  // namespace

core::json::Json plugin_settings() {
  core::json::Json updater = core::json::Json::object();
  updater["endpoints"] = core::json::Json::array({ONDARA_UPDATE_ENDPOINT});
  updater["pubkey"] = ONDARA_UPDATE_PUBKEY;
  core::json::Json settings = core::json::Json::object();
  settings["updater"] = std::move(updater);
  return settings;
}

core::Image default_window_icon() {
  core::Image img(16, 16);
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      // Along the diagonal from the brand blue (#4dd0ff) to the violet (#6d5efc).
      double t = (x + y) / 30.0;
      uint8_t* p = img.px(x, y);
      // The cast truncates, so 0.5 is added to round. With x + y = 15, t is 0.5 and red is 77 + 16
      // + 0.5, stored as 93.
      p[0] = uint8_t(0x4d + (0x6d - 0x4d) * t + 0.5);
      p[1] = uint8_t(0xd0 + (0x5e - 0xd0) * t + 0.5);
      p[2] = uint8_t(0xff + (0xfc - 0xff) * t + 0.5);
      bool edge_x = x == 0 || x == 15;
      bool edge_y = y == 0 || y == 15;
      bool near_x = x == 1 || x == 14;
      bool near_y = y == 1 || y == 14;
      // The corner test comes first: (0, 0) gets 0, (1, 0) and (0, 1) get 128, and (1, 1) stays
      // opaque.
      if (edge_x && edge_y)
        p[3] = 0;
      else if ((edge_x && near_y) || (near_x && edge_y))
        p[3] = 128;
      else
        p[3] = 255;
    }
  }
  return img;
}

host::AppContext build_app_context(EmbeddedAssets assets) {
  host::AppContext ctx;
  ctx.identity = identity();
  ctx.windows = window_table();
  ctx.acl = command_allow_list();
  ctx.plugin_settings = plugin_settings();
  ctx.default_window_icon = default_window_icon();
  // The provider copies the descriptor, which holds only pointers, so the table itself must
  // outlive the context.
  ctx.assets = std::make_shared<EmbeddedAssetProvider>(assets);
  ctx.global_script_object = true;
  return ctx;
}

host::AppContext app_context_thread(EmbeddedAssets assets) { return build_app_context(assets); }

}  // namespace context
