// The program in the notification area: the setup routine, the tray icon with its menu
// and handlers, and the main window's life (closing only hides it).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/image.h"
#include "core/result.h"
#include "host/app.h"

namespace shell {

using FinishBeforeQuit = std::function<void(host::App&)>;

struct SetupDeps {
  std::string_view app_icon_png;       // APP_ICON_PNG
  FinishBeforeQuit finish_before_quit;  // finishes a running recording without events
  std::function<bool()> started_in_tray;
};

// The compiled-in application icon (icons/ondararec.png, 512 x 512).
std::string_view app_icon_png();

// The setup hook: tray menu, updater start-up, main window (unless "--bandeja"), icons,
// tray icon. An error ends the start-up.
core::Result<void> setup_app(host::App& app, const SetupDeps& deps);

// The icon at s x s, s = n kept within 16..256; none when the PNG does not decode.
std::optional<core::Image> render_app_icon(std::string_view png, int n);

void on_tray_menu(host::App& app, const std::string& id, const FinishBeforeQuit& finish_before_quit);
void on_tray_icon(host::App& app, const host::TrayEvent& event);
void on_main_window_event(host::App& app, host::Window& window, host::WindowEvent& event);
void show_main_window(host::App& app);

// The tray's "Parar gravação" is enabled exactly while a recording is stored: with
// nothing recording it would do nothing. Run after every start and stop.
void refresh_tray_stop_item(host::App& app);

}  // namespace shell
