#include "shell/setup_app.h"

#include <algorithm>
#include <memory>

#include "core/files.h"
#include "core/runtime.h"
#include "export/work_sweep.h"
#include "ondara_atualiza/atualizacao.h"
#include "recording/rec_state.h"

namespace shell {

namespace {

constexpr const char* kMain = "main";
constexpr const char* kTrayId = "main-tray";
constexpr const char* kTooltip = "OndaraRec";

}  // namespace

std::optional<core::Image> render_app_icon(std::string_view png, int n) {
  int s = std::min(std::max(n, 16), 256);
  auto img = core::decode_png(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  if (!img) return std::nullopt;
  return core::resize_lanczos3(*img, uint32_t(s), uint32_t(s));
}

core::Result<void> setup_app(host::App& app, const SetupDeps& deps) {
  auto menu = std::make_shared<host::Menu>(std::vector<host::MenuItem>{
      host::MenuItem::item("stop", "Parar gravação", false),
      host::MenuItem::item("show", "Mostrar janela"),
      host::MenuItem::separator_item(),
      host::MenuItem::item("quit", "Sair"),
  });

  ondara_atualiza::setup_updater(app, menu, deps.finish_before_quit);
  // What killed exports left in the temporary folder; on the pool, the window never waits.
  (void)core::Runtime::get().spawn_blocking([] { exporter::sweep_left_work_folders(core::temp_dir()); });

  if (!deps.started_in_tray()) {
    if (host::Window* main = app.window(kMain)) (void)main->show();
  }

  auto sizes = app.icon_sizes();
  std::optional<core::Image> tray_image = render_app_icon(deps.app_icon_png, std::max(sizes.small, 16));
  if (!tray_image) tray_image = app.default_window_icon();
  if (!tray_image) return core::Err("sem ícone para a bandeja");

  if (auto window_image = render_app_icon(deps.app_icon_png, std::max(sizes.large, 32))) {
    if (host::Window* main = app.window(kMain)) (void)main->set_icon(*window_image);
  }

  host::TrayConfig tray;
  tray.id = kTrayId;
  tray.icon = std::move(*tray_image);
  tray.tooltip = kTooltip;
  tray.menu = menu;
  tray.menu_on_left_click = false;
  tray.on_menu = [finish = deps.finish_before_quit](host::App& a, const std::string& id) {
    on_tray_menu(a, id, finish);
  };
  tray.on_icon = on_tray_icon;
  return app.create_tray(std::move(tray));
}

void on_tray_menu(host::App& app, const std::string& id, const FinishBeforeQuit& finish_before_quit) {
  if (id == ondara_atualiza::kTrayItemId) {
    // Nobody waits for it: a failure is one line on standard error.
    (void)core::Runtime::get().spawn(
        [&app] { (void)core::block_on_pool([&app] { ondara_atualiza::tray_install_update_task(app); }); });
    return;
  }
  if (id == "stop") {
    // The main page decides whether a recording runs and stops it its usual way.
    if (app.window(kMain)) app.emit("tray-stop", nullptr);
    return;
  }
  if (id == "show") {
    show_main_window(app);
    return;
  }
  if (id == "quit") {
    if (finish_before_quit) finish_before_quit(app);
    app.exit(0);
  }
}

void on_tray_icon(host::App& app, const host::TrayEvent& event) {
  if (event.kind == host::TrayEvent::Kind::Click && event.button == host::MouseButton::Left &&
      event.state == host::ButtonState::Up)
    show_main_window(app);
}

void on_main_window_event(host::App&, host::Window& window, host::WindowEvent& event) {
  if (event.kind != host::WindowEvent::Kind::CloseRequested) return;
  // Every window of ours lives for the whole process: the pages keep their state and
  // their listeners, and the main page may show any of them again. A close hides.
  event.prevent_close = true;
  (void)window.hide();
}

void refresh_tray_stop_item(host::App& app) {
  // The updater keeps the tray's menu; before the tray exists there is nothing to set.
  if (!app.states().has<ondara_atualiza::Atualizacao>() || !app.states().has<recording::RecState>()) return;
  std::shared_ptr<host::Menu> menu;
  {
    auto kept = app.state<ondara_atualiza::Atualizacao>().menu_bandeja.lock();
    menu = (**kept).value_or(nullptr);
  }
  if (menu) menu->set_enabled("stop", recording::is_recording(app.state<recording::RecState>()));
}

void show_main_window(host::App& app) {
  host::Window* main = app.window(kMain);
  if (!main) return;
  (void)main->unminimize();
  (void)main->show();
  (void)main->set_focus();
}

}  // namespace shell
