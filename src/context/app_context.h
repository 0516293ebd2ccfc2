// The program's compiled-in description of itself: identity, the seven windows, the
// permission list, the updater's settings, the default window icon and the page files.
// Pure data: built from constants, reads nothing, cannot fail.
#pragma once

#include <string>
#include <vector>

#include "context/embedded_assets.h"
#include "core/image.h"
#include "host/context.h"

namespace context {

inline constexpr const char* kProductName = "OndaraRec";
inline constexpr const char* kVersion = ONDARA_VERSION;  // from the build's project version
inline constexpr const char* kIdentifier = "com.ondarashoot.rec";

host::AppContext build_app_context(EmbeddedAssets assets);

// The body of the start-up thread: builds the context from the descriptor it was given.
host::AppContext app_context_thread(EmbeddedAssets assets);

// The seven windows, in table (and creation) order.
std::vector<host::JanelaConfig> window_table();

// The framework commands the pages may call, each granted to the seven windows.
host::AllowList command_allow_list();

// The updater's settings: {"updater": {"endpoints": [...], "pubkey": "..."}}, taken from
// the build settings ONDARA_UPDATE_ENDPOINT and ONDARA_UPDATE_PUBKEY.
core::json::Json plugin_settings();

// 16 x 16: the blue-to-violet gradient with transparent corners and half-transparent
// neighbours of the corners.
core::Image default_window_icon();

}  // namespace context
