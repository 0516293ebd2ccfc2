// The tray, the main window and start-up's setup, on an application without a desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/files.h"
#include "core/image.h"
#include "ondara_atualiza/atualizacao.h"
#include "recording/rec_state.h"
#include "shell/capture_exclusion.h"
#include "shell/setup_app.h"
#include "support/temp_tree.h"
#include "unit/host/fake_backend.h"

using core::json::Json;
using hosttest::FakeWindow;

namespace {

// Standard error into a file for a while.
struct StderrToFile {
  // Works on descriptor 2 itself, so writes from other threads are caught too. The flush comes
  // first so that text buffered earlier still goes to the old destination.
  explicit StderrToFile(const std::filesystem::path& p) {
    std::fflush(stderr);
    f = std::fopen(p.string().c_str(), "wb");
#ifdef _WIN32
    saved = _dup(2);
    _dup2(_fileno(f), 2);
#else
    saved = dup(2);
    dup2(fileno(f), 2);
#endif
  }
  // Flushes while descriptor 2 still points at the file, then puts the original back, and closes
  // the saved copy and the file last.
  ~StderrToFile() {
    std::fflush(stderr);
#ifdef _WIN32
    _dup2(saved, 2);
    _close(saved);
#else
    dup2(saved, 2);
    close(saved);
#endif
    std::fclose(f);
  }
  FILE* f = nullptr;
  // A duplicate of the original descriptor 2, owned by this object until the destructor restores
  // and closes it.
  int saved = -1;
};

// An application double: it records events and exits in log in the order they happen, keeps the
// tray configuration it is given, and hands out fake windows. The fields are public so that a test
// can change sizes, icons or the tray's result before it runs setup_app.
class FakeApp : public host::App {
 public:
  FakeApp() {
    // Has to be there before setup_app, which leaves the tray menu and the finishing routine in
    // this state.
    states().manage(std::make_shared<ondara_atualiza::Atualizacao>());
    windows.emplace("main", FakeWindow("main"));
    windows.emplace("editor", FakeWindow("editor"));
  }
  void emit(std::string_view e, const Json& p) override { log.push_back("emit " + std::string(e) + " " + p.dump()); }
  std::optional<uint64_t> native_window(std::string_view) const override { return std::nullopt; }
  void exit(int code) override { log.push_back("exit " + std::to_string(code)); }
  // The pointer leads into the map and stays valid until that entry is erased; adding other
  // windows does not move it. An unknown label gives nullptr.
  host::Window* window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : &it->second;
  }
  // Keeps the configuration even when tray_result is an error, so a filled tray means that
  // creation was tried, not that it succeeded.
  core::Result<void> create_tray(host::TrayConfig c) override {
    tray = std::move(c);
    return tray_result;
  }
  IconSizes icon_sizes() const override { return sizes; }
  std::optional<core::Image> default_window_icon() const override { return default_icon; }

  std::map<std::string, FakeWindow> windows;
  std::optional<host::TrayConfig> tray;
  core::Result<void> tray_result;
  // The tray size, then the window size. They differ so that a mix-up between the two shows in the
  // tests.
  IconSizes sizes{20, 64};
  std::optional<core::Image> default_icon;
  std::vector<std::string> log;
};

// The finishing routine merely logs "finish", which lets tests check when it runs. It holds app by
// reference, so app must outlive the returned value.
shell::SetupDeps deps(FakeApp& app, bool in_tray, std::string_view png = shell::app_icon_png()) {
  return {png, [&app](host::App&) { app.log.push_back("finish"); }, [in_tray] { return in_tray; }};
}

}  // namespace

TEST(SetupApp, BuildsTheTrayAndShowsMain) {
  FakeApp app;
  ASSERT_TRUE(shell::setup_app(app, deps(app, false)));
  ASSERT_TRUE(app.tray);
  EXPECT_EQ(app.tray->id, "main-tray");
  EXPECT_EQ(app.tray->tooltip, "OndaraRec");
  EXPECT_FALSE(app.tray->menu_on_left_click);
  EXPECT_EQ(app.tray->icon.width, 20u);
  EXPECT_EQ(app.windows.at("main").icon_size, 64u);
  auto items = app.tray->menu->items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ((std::pair{items[0].id, items[0].text}), (std::pair<std::string, std::string>{"stop", "Parar gravação"}));
  EXPECT_EQ((std::pair{items[1].id, items[1].text}), (std::pair<std::string, std::string>{"show", "Mostrar janela"}));
  EXPECT_TRUE(items[2].separator);
  EXPECT_EQ((std::pair{items[3].id, items[3].text}), (std::pair<std::string, std::string>{"quit", "Sair"}));
  // Nothing records yet: the stop item waits for a recording.
  for (const auto& i : items) EXPECT_EQ(i.enabled, i.id != "stop") << i.id;
  // Shown only: neither restored nor focused.
  EXPECT_TRUE(app.windows.at("main").visible);
  EXPECT_FALSE(app.windows.at("main").focused);
  EXPECT_FALSE(app.windows.at("editor").visible);
  // The updater keeps the same menu and the routine that finishes a recording.
  auto& a = app.state<ondara_atualiza::Atualizacao>();
  {
    auto menu = a.menu_bandeja.lock();
    std::optional<std::shared_ptr<host::Menu>>& kept = **menu;
    ASSERT_TRUE(kept.has_value());
    // Compares the pointers: the updater must hold the very menu object the tray shows, not an
    // equal copy, for its changes to appear there.
    EXPECT_EQ(*kept, app.tray->menu);
  }
  auto routine = a.antes_de_instalar.lock();
  std::optional<ondara_atualiza::BeforeInstall>& before = **routine;
  ASSERT_TRUE(before.has_value());
  (*before)(app);
  // The whole log is compared, so this also shows that setup_app itself neither ran the routine
  // nor emitted an event.
  EXPECT_EQ(app.log, std::vector<std::string>{"finish"});
}

TEST(SetupApp, InTheTrayMainStaysHidden) {
  FakeApp app;
  ASSERT_TRUE(shell::setup_app(app, deps(app, true)));
  EXPECT_FALSE(app.windows.at("main").visible);
  EXPECT_TRUE(app.tray);
}

TEST(SetupApp, IconSizesAndFallbacks) {
  struct Case {
    int asked;
    uint32_t got;
  };
  // Sizes are held between 16 and 256: 0 and -5 become 16, 300 becomes 256, while 20 and 64 pass
  // unchanged.
  for (auto c : {Case{20, 20}, Case{0, 16}, Case{-5, 16}, Case{64, 64}, Case{300, 256}}) {
    auto img = shell::render_app_icon(shell::app_icon_png(), c.asked);
    ASSERT_TRUE(img) << c.asked;
    EXPECT_EQ(img->width, c.got);
    EXPECT_EQ(img->height, c.got);
  }
  EXPECT_FALSE(shell::render_app_icon("not a png", 32));

  FakeApp small;
  // Zero is handled differently for the two icons: the tray's is raised to the minimum of 16,
  // while the window's becomes 32.
  small.sizes = {0, 0};
  ASSERT_TRUE(shell::setup_app(small, deps(small, false)));
  EXPECT_EQ(small.tray->icon.width, 16u);
  EXPECT_EQ(small.windows.at("main").icon_size, 32u);

  // No application icon: the tray takes the context's default one, the window keeps its own.
  FakeApp fallback;
  fallback.default_icon = core::Image(16, 16);
  ASSERT_TRUE(shell::setup_app(fallback, deps(fallback, false, "broken")));
  EXPECT_EQ(fallback.tray->icon.width, 16u);
  EXPECT_EQ(fallback.windows.at("main").icon_size, 0u);

  FakeApp none;
  // With neither a readable icon nor a default one, setup fails before create_tray is called but
  // after the main window is shown, so the user still has a window.
  auto r = shell::setup_app(none, deps(none, false, "broken"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sem ícone para a bandeja");
  EXPECT_TRUE(none.windows.at("main").visible);  // already shown by then
  EXPECT_FALSE(none.tray);

  FakeApp refused;
  // The application's own refusal must come back word for word.
  refused.tray_result = core::Err("no tray host");
  EXPECT_EQ(shell::setup_app(refused, deps(refused, false)).error(), "no tray host");
}

TEST(TrayHandlers, TheUpdateItemInstallsOnATaskAndSaysWhyItCannot) {
  // The task outlives the handler, as the program's application handle does.
  static FakeApp app;
  testsupport::TempTree tmp;
  const auto err = tmp / "stderr.txt";
  const std::string expected = "[atualizacao] bandeja: nenhuma atualização baixada\n";
  std::string got;
  {
    // The redirection has to be in place before the handler starts its task. The enclosing block
    // ends it before the results are checked.
    StderrToFile redirect(err);
    shell::on_tray_menu(app, "ondara-atualizar", nullptr);
    // The task writes from another thread, so the file is read again every 10 ms, for about 10
    // seconds at most. A half-written line does not match and is simply read again.
    for (int i = 0; i < 1000 && got != expected; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      auto text = core::read_file(err);
      got = text ? *text : "";
    }
  }
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(app.log.empty());  // no exit
}

TEST(TrayHandlers, MenuItems) {
  FakeApp app;
  auto finish = [&](host::App&) { app.log.push_back("finish"); };
  shell::on_tray_menu(app, "stop", finish);
  shell::on_tray_menu(app, "nada", finish);
  // Choosing stop just tells the page; the finishing routine does not run here. The unknown id
  // "nada" adds nothing to the log.
  EXPECT_EQ(app.log, std::vector<std::string>{"emit tray-stop null"});
  app.log.clear();
  shell::on_tray_menu(app, "quit", finish);
  // The order matters: the recording has to be finished before the process is told to exit.
  EXPECT_EQ(app.log, (std::vector<std::string>{"finish", "exit 0"}));

  app.windows.at("main").minimized = true;
  shell::on_tray_menu(app, "show", finish);
  const auto& main = app.windows.at("main");
  EXPECT_TRUE(main.visible && main.focused && !main.minimized);

  // Without a main window even the stop event is dropped, so the log stays empty.
  FakeApp headless;
  headless.windows.clear();
  shell::on_tray_menu(headless, "stop", finish);
  shell::on_tray_menu(headless, "show", finish);
  EXPECT_TRUE(headless.log.empty());
}

TEST(TrayHandlers, TheStopItemIsEnabledExactlyWhileARecordingIsStored) {
  FakeApp app;
  auto state = std::make_shared<recording::RecState>();
  app.states().manage(state);
  ASSERT_TRUE(shell::setup_app(app, deps(app, false)));
  // Answers true when the menu has no stop item, so a missing item fails the first check below.
  auto stop_enabled = [&] {
    for (const auto& i : app.tray->menu->items())
      if (i.id == "stop") return i.enabled;
    return true;
  };
  shell::refresh_tray_stop_item(app);
  EXPECT_FALSE(stop_enabled());
  **state->lock() = recording::Recording{};
  // The lock taken by the assignment above belongs to a temporary and is released at its
  // semicolon, before the refresh reads the state.
  shell::refresh_tray_stop_item(app);
  EXPECT_TRUE(stop_enabled());
  **state->lock() = std::nullopt;
  shell::refresh_tray_stop_item(app);
  EXPECT_FALSE(stop_enabled());
}

TEST(TrayHandlers, OnlyALeftButtonReleaseShowsMain) {
  using K = host::TrayEvent::Kind;
  using B = host::MouseButton;
  using S = host::ButtonState;
  // Each event differs from the accepted one in a single field: the state, the button or the kind.
  // A fresh application per event keeps one result from hiding another.
  for (auto ev : {host::TrayEvent{K::Click, B::Left, S::Down}, host::TrayEvent{K::Click, B::Right, S::Up},
                  host::TrayEvent{K::Click, B::Middle, S::Up}, host::TrayEvent{K::DoubleClick, B::Left, S::Up},
                  host::TrayEvent{K::Enter, B::Left, S::Up}}) {
    FakeApp app;
    shell::on_tray_icon(app, ev);
    EXPECT_FALSE(app.windows.at("main").visible);
  }
  FakeApp app;
  shell::on_tray_icon(app, {K::Click, B::Left, S::Up});
  EXPECT_TRUE(app.windows.at("main").visible);
  EXPECT_TRUE(app.windows.at("main").focused);
}

TEST(TrayHandlers, ACloseRequestHidesAnyOfOurWindows) {
  FakeApp app;
  for (const char* label : {"main", "editor"}) {
    auto& w = app.windows.at(label);
    (void)w.show();
    // A default WindowEvent is a close request, which is why no kind is set here.
    host::WindowEvent close;
    shell::on_main_window_event(app, w, close);
    // Both halves are needed: prevent_close keeps the window from being destroyed, and hiding it
    // gives the user the effect of closing it.
    EXPECT_TRUE(close.prevent_close) << label;
    EXPECT_FALSE(w.visible) << label;
  }
  auto& w = app.windows.at("editor");
  (void)w.show();
  // Any kind other than a close request must leave both the window and the event as they were;
  // focus stands for them here.
  host::WindowEvent focus;
  focus.kind = host::WindowEvent::Kind::Focused;
  shell::on_main_window_event(app, w, focus);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(focus.prevent_close);
  // No window by that label, or no handle: nothing happens.
  shell::exclude_from_capture(app, "nenhuma");
  shell::exclude_from_capture(app, "main");
}
